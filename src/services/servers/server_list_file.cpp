/*
 * Turns the bytes of servers.dat into a vector of entries and back, and wraps that codec in file
 * access. Reading goes from read_file_bytes to parse_servers_dat, which hands the `servers` list
 * to read_servers_list, and that calls read_entry for each compound. Tags inside an entry that
 * read_entry does not know are kept as raw bytes and spliced back in by encode_servers_dat.
 * Listing tolerates a bad file while editing refuses it, and an edit has to hold edit_lock() from
 * its read to its write.
 */
#include "services/servers/server_list_file.hpp"

#include <limits>
#include <map>
#include <memory>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/nbt.hpp"

namespace tolvar::servers {

namespace {

constexpr std::int32_t kMaxEntries = 100'000'000;

// The optionals record which tags have been seen: set_once uses that to refuse a repeat, and
// read_entry to notice a missing `name` or `ip`.
struct EntryFields {
  std::optional<std::string> name, ip, icon;
  std::optional<std::int8_t> accept_textures;
};

// The type is checked before the payload is touched, because read_string() would take the bytes of
// another tag type for a string.
std::string read_required_string(nbt::Reader& r, nbt::TagType type, const char* key) {
  if (type != nbt::TagType::String) throw nbt::NbtError(std::string("`") + key + "` is not a string");
  return r.read_string();
}

template <typename T>
void set_once(std::optional<T>& slot, T value, const char* key) {
  if (slot) throw nbt::NbtError(std::string("duplicate `") + key + "` in a server entry");
  slot = std::move(value);
}

// `bytes` must be the same buffer that `r` reads, since reader positions serve as offsets into it.
// The loop runs to the entry's End tag, and the order of the tags does not matter.
ServerDatEntry read_entry(nbt::Reader& r, std::string_view bytes) {
  EntryFields f;
  std::string other;
  for (;;) {
    // Taken before the type byte, so the slice appended to `other` covers type, name and payload
    // and can be written back as a complete tag.
    const std::size_t start = r.position();
    nbt::TagType type = r.read_type();
    if (type == nbt::TagType::End) break;
    std::string key = r.read_string();
    if (key == "name") {
      set_once(f.name, read_required_string(r, type, "name"), "name");
    } else if (key == "ip") {
      set_once(f.ip, read_required_string(r, type, "ip"), "ip");
    } else if (key == "icon") {
      set_once(f.icon, read_required_string(r, type, "icon"), "icon");
    } else if (key == "acceptTextures") {
      std::optional<std::int64_t> v = r.read_payload(type, 2).as_integer();
      if (!v) throw nbt::NbtError("`acceptTextures` is not an integer");
      // The value is held in 64 bits, so its range is checked before the narrowing cast; 200 would
      // otherwise turn into -56.
      if (*v < -128 || *v > 127) throw nbt::NbtError("`acceptTextures` out of range: " + std::to_string(*v));
      set_once(f.accept_textures, static_cast<std::int8_t>(*v), "acceptTextures");
    } else {
      r.skip_payload(type, 2);
      other.append(bytes.substr(start, r.position() - start));
    }
  }
  if (!f.name) throw nbt::NbtError("server entry without `name`");
  if (!f.ip) throw nbt::NbtError("server entry without `ip`");
  return ServerDatEntry{std::move(*f.name), std::move(*f.ip), std::move(f.icon), f.accept_textures,
                        std::move(other)};
}

std::vector<ServerDatEntry> read_servers_list(nbt::Reader& r, std::string_view bytes) {
  nbt::TagType element = r.read_type();
  std::int32_t count = r.read_int();
  if (count < 0 || count > kMaxEntries) throw nbt::NbtError("invalid server count " + std::to_string(count));
  // An empty list returns before the element type is checked, since encode_servers_dat writes End
  // there and not Compound.
  if (count == 0) return {};
  if (element != nbt::TagType::Compound) throw nbt::NbtError("`servers` does not hold compounds");
  // A compound takes at least one byte, its End tag, so a count above the bytes left cannot be
  // true. Refusing it here keeps a count of 50,000,000 in a tiny file from reaching reserve().
  if (static_cast<std::size_t>(count) > r.remaining()) throw nbt::NbtError("unexpected end of NBT data");
  std::vector<ServerDatEntry> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) out.push_back(read_entry(r, bytes));
  return out;
}

// Finds or creates the mutex of one folder. Entries are not removed from the registry, so the
// returned reference stays valid; registry_mutex covers the lookup alone and is released before
// the caller locks the result.
std::mutex& lock_for(const std::filesystem::path& game_dir) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  // Normalising the text lets `games/a` and `games/./a` share one mutex.
  auto& slot = registry[game_dir.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Numbers the entries by their place in the file and moves their texts out of the by-value
// argument. The texture choice and the other tags are not carried over, so this form cannot be
// encoded back.
std::vector<ServerListEntry> indexed(std::vector<ServerDatEntry> entries) {
  std::vector<ServerListEntry> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    out.push_back(ServerListEntry{i, std::move(e.name), std::move(e.ip), std::move(e.icon)});
  }
  return out;
}

}  // namespace

std::filesystem::path servers_dat_path(const std::filesystem::path& game_dir) {
  return game_dir / "servers.dat";
}

std::string read_file_bytes(const std::filesystem::path& path) {
  return fs::read_file(path, fs::kMaxGameRecordBytes);
}

std::vector<ServerDatEntry> parse_servers_dat(std::string_view bytes) {
  // These two bytes open a gzip stream. Testing them first gives an error that names the
  // compression, where the root check below would only report a wrong tag type.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B)
    throw nbt::NbtError("servers.dat is gzip-compressed");
  nbt::Reader r(bytes);
  nbt::TagType root = r.read_type();
  if (root != nbt::TagType::Compound) throw nbt::NbtError("servers.dat root is not a compound");
  r.skip_string();
  std::optional<std::vector<ServerDatEntry>> servers;
  for (;;) {
    nbt::TagType type = r.read_type();
    if (type == nbt::TagType::End) break;
    std::string key = r.read_string();
    if (key == "servers") {
      if (servers) throw nbt::NbtError("duplicate `servers` list");
      if (type != nbt::TagType::List) throw nbt::NbtError("`servers` is not a list");
      servers = read_servers_list(r, bytes);
    } else {
      r.skip_payload(type, 1);
    }
  }
  // A root without a `servers` tag counts as an empty list, not as an error.
  return servers ? std::move(*servers) : std::vector<ServerDatEntry>{};
}

std::string encode_servers_dat(const std::vector<ServerDatEntry>& entries) {
  try {
    if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw nbt::NbtError("too many servers: " + std::to_string(entries.size()));
    nbt::Writer head;
    head.write_type(nbt::TagType::Compound);
    head.write_string("");
    head.write_type(nbt::TagType::List);
    head.write_string("servers");
    head.write_type(entries.empty() ? nbt::TagType::End : nbt::TagType::Compound);
    head.write_int(static_cast<std::int32_t>(entries.size()));
    std::string out = head.take();
    for (const auto& e : entries) {
      nbt::Writer w;
      w.write_type(nbt::TagType::String);
      w.write_string("name");
      w.write_string(e.name);
      w.write_type(nbt::TagType::String);
      w.write_string("ip");
      w.write_string(e.ip);
      if (e.icon) {
        w.write_type(nbt::TagType::String);
        w.write_string("icon");
        w.write_string(*e.icon);
      }
      if (e.accept_textures) {
        w.write_type(nbt::TagType::Byte);
        w.write_string("acceptTextures");
        w.write_byte(*e.accept_textures);
      }
      // Known tags come first, then the kept ones. `other_tags` already holds whole tags, so it is
      // appended as raw bytes and must go in before the End byte that closes the entry.
      out += w.take();
      out += e.other_tags;
      out += '\0';  // end of the entry
    }
    out += '\0';  // end of the root
    return out;
  } catch (const nbt::NbtError& e) {
    throw CommandError(ErrorKind::invalid_input, "Couldn't save the server list.", e.what());
  }
}

std::vector<ServerDatEntry> read_server_list(const std::filesystem::path& game_dir) {
  try {
    return parse_servers_dat(read_file_bytes(servers_dat_path(game_dir)));
  } catch (const std::filesystem::filesystem_error& e) {
    // A folder without the file is an ordinary case and is logged at debug level; other read
    // failures are warnings.
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "servers",
               std::string("cannot read servers.dat: ") + e.what());
    return {};
  } catch (const std::exception& e) {
    log::warn("servers", "servers.dat of " + game_dir.string() + " is unreadable: " + describe_failure(e));
    return {};
  }
}

std::vector<ServerDatEntry> read_server_list_for_edit(const std::filesystem::path& game_dir) {
  const auto path = servers_dat_path(game_dir);
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) {
      log::debug("servers", "no servers.dat yet in " + game_dir.string());
      return {};
    }
    throw CommandError(
        ErrorKind::file, "Couldn't save the server list.",
        "servers.dat exists but could not be read, so it was left unchanged: " + error_from_io(e).technical);
  }
  try {
    return parse_servers_dat(bytes);
  } catch (const nbt::NbtError& e) {
    throw CommandError(
        ErrorKind::parse, "Couldn't save the server list.",
        std::string("servers.dat could not be decoded, so it was left unchanged: ") + e.what());
  }
}

void write_server_list(const std::filesystem::path& game_dir, const std::vector<ServerDatEntry>& entries) {
  // Encoding finishes before the file is touched, so an entry that does not fit leaves the old
  // list in place. No lock is taken here; the caller holds edit_lock().
  std::string bytes = encode_servers_dat(entries);
  try {
    fs::write_atomic(servers_dat_path(game_dir), bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
}

std::vector<ServerListEntry> list_indexed_servers(const std::filesystem::path& game_dir) {
  return indexed(read_server_list(game_dir));
}

std::vector<ServerListEntry> add_server_entry(const std::filesystem::path& game_dir, std::string_view name,
                                              std::string_view address) {
  // Taken before the read, so another edit cannot slip in between read and write. The mutex is not
  // recursive: a caller that already holds edit_lock() for this folder must not call this
  // function.
  auto lock = edit_lock(game_dir);
  std::vector<ServerDatEntry> entries = read_server_list_for_edit(game_dir);
  entries.push_back(ServerDatEntry{std::string(name), std::string(address), std::nullopt, std::nullopt, {}});
  write_server_list(game_dir, entries);
  return list_indexed_servers(game_dir);
}

std::unique_lock<std::mutex> edit_lock(const std::filesystem::path& game_dir) {
  return std::unique_lock<std::mutex>(lock_for(game_dir));
}

}  // namespace tolvar::servers
