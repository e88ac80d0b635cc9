/*
 * Edits an instance's server list by position and answers with the list as read back after the
 * change. Update and remove follow one sequence: take the edit lock, read the entries, change them
 * in memory, write them all, then list again. Adding checks its texts here and leaves the file
 * work to add_server_entry.
 */
#include "services/servers/server_list_edit.hpp"

#include <string>
#include <utility>

#include "util/command_error.hpp"
#include "util/utf8.hpp"

namespace tolvar::servers {

namespace {

struct Texts {
  std::string name;
  std::string address;
};

// Trimming comes before the check, so a name of spaces alone is refused, and callers store the
// trimmed texts.
Texts checked_texts(std::string_view name, std::string_view address) {
  Texts t{std::string(utf8::trim(name)), std::string(utf8::trim(address))};
  if (t.name.empty() || t.address.empty())
    throw CommandError(ErrorKind::invalid_input, "Enter a name and an address.", "empty server name/address");
  return t;
}

}  // namespace

std::vector<ServerListEntry> add_server(const std::filesystem::path& game_dir, std::string_view name,
                                        std::string_view address) {
  const Texts t = checked_texts(name, address);
  return add_server_entry(game_dir, t.name, t.address);
}

std::vector<ServerListEntry> update_server(const std::filesystem::path& game_dir, std::uint64_t index,
                                           std::string_view name, std::string_view address) {
  // Checked before the lock, so bad input fails without waiting for it or reading the file.
  Texts t = checked_texts(name, address);
  auto lock = edit_lock(game_dir);
  std::vector<ServerDatEntry> entries = read_server_list_for_edit(game_dir);
  // Positions come from a list the page read earlier, which may have shrunk since: with 3 entries,
  // index 3 throws and nothing is written.
  if (index >= entries.size())
    throw CommandError(ErrorKind::not_found, "That server isn't in the list anymore.",
                       "update_server: index " + std::to_string(index) + " out of range");
  // Changed in place, so the entry's other data goes back to the file with it.
  ServerDatEntry& entry = entries[index];
  const std::string_view stored = utf8::trim(entry.ip);  // decoded NBT text is valid UTF-8
  // The icon belongs to the server at the old address. This must run before entry.ip is
  // overwritten, since stored is a view into it: "Host" to "host" keeps the icon, another host
  // drops it.
  if (!utf8::iequals_ascii(stored, t.address)) entry.icon.reset();
  entry.name = std::move(t.name);
  entry.ip = std::move(t.address);
  write_server_list(game_dir, entries);
  return list_indexed_servers(game_dir);
}

std::vector<ServerListEntry> remove_server(const std::filesystem::path& game_dir, std::uint64_t index) {
  auto lock = edit_lock(game_dir);
  std::vector<ServerDatEntry> entries = read_server_list_for_edit(game_dir);
  if (index < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  write_server_list(game_dir, entries);
  return list_indexed_servers(game_dir);
}

Json serialize_server_list(const std::vector<ServerListEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) {
    Json item = Json::object();
    item["index"] = e.index;
    item["name"] = e.name;
    item["address"] = e.address;
    // A missing icon is written as null, so the key is present in every item.
    item["icon_base64"] = e.icon_base64 ? Json(*e.icon_base64) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace tolvar::servers
