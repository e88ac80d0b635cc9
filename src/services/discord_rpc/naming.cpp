/*
 * Finds display names by reading the game folder. A world is recognised by how recently its lock
 * file was written and then named from its level data, while a server is recognised by comparing
 * normalised addresses with the saved list. Both searches touch the disk on the calling thread and
 * keep no state between calls, so a caller may simply try again later.
 */
#include "services/discord_rpc/naming.hpp"

#include <sys/stat.h>

#include "services/servers/server_list_file.hpp"
#include "services/worlds/level_dat.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::discord_rpc {

namespace {

// None when the file cannot be examined, for example a world folder without a lock file. Times
// before 1970 count as 0.
std::optional<std::int64_t> modified_seconds(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime < 0 ? std::int64_t{0} : static_cast<std::int64_t>(st.st_mtime);
}

bool blank(std::string_view text) {
  return utf8::trim(utf8::lossy(text)).empty();
}

// The text without the game's formatting codes: "§" and the character after it.
std::string without_formatting_codes(std::string_view text) {
  constexpr std::string_view kSection = "\xC2\xA7";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, kSection.size()) == kSection) {
      // The whole UTF-8 sequence after the sign goes with it, so "§aHome" becomes "Home"; a sign
      // at the very end is dropped alone.
      i += kSection.size();
      if (i < text.size()) {
        const std::size_t n = utf8::sequence_length(text, i);
        i += n == 0 ? 1 : n;
      }
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::optional<std::string> detect_world_in_use(const std::filesystem::path& game_dir,
                                               std::int64_t started_at) {
  std::error_code ec;
  std::filesystem::directory_iterator it(game_dir / "saves", ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::int64_t best_time = 0;
  // Stepping with an error code keeps a failing directory read from throwing; the scan then ends
  // and the best world found so far is still used.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto world = it->path();
    const auto m = modified_seconds(world / "session.lock");
    // Allows two seconds of slack: for a start at 1000, a lock written at 998 still counts and one
    // at 997 does not.
    if (!m || *m + 2 < started_at) continue;
    if (!best || *m > best_time) {
      best = world;
      best_time = *m;
    }
  }
  if (ec) log::debug("discord", "world scan stopped early: " + ec.message());
  if (!best) return std::nullopt;
  if (auto root = worlds::read_level_dat(*best); root && root->Data.LevelName) {
    std::string name = without_formatting_codes(*root->Data.LevelName);
    if (!blank(name)) return name;
  }
  // Reached when the level data gives no name, or one that is blank once its formatting codes are
  // gone.
  return utf8::lossy(best->filename().string());
}

std::optional<std::string> find_server_name(const std::filesystem::path& game_dir, std::string_view address) {
  std::vector<servers::ServerDatEntry> entries;
  try {
    entries = servers::parse_servers_dat(servers::read_file_bytes(servers::servers_dat_path(game_dir)));
  } catch (const std::exception& e) {
    log::debug("discord", "no server name from servers.dat: " + describe_failure(e));
    return std::nullopt;
  }
  // Both sides go through the same normalisation, so letter case and a written ":25565" do not
  // prevent a match.
  const auto wanted = normalize_server_address(address);
  for (const auto& entry : entries) {
    if (normalize_server_address(entry.ip) != wanted) continue;
    // The first matching entry decides: a blank name there ends the search, even if a later entry
    // has the same address.
    if (blank(entry.name)) return std::nullopt;
    return entry.name;
  }
  return std::nullopt;
}

// For example " Host:25565 " becomes "host", while "host:25566" keeps its port.
std::string normalize_server_address(std::string_view address) {
  const std::string valid = utf8::lossy(address);
  std::string out(utf8::trim(valid));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (out.ends_with(":25565")) out.resize(out.size() - 6);
  return out;
}

}  // namespace tolvar::discord_rpc
