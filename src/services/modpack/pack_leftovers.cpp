/*
 * Tells start-up's sweep which leftovers of a killed pack run it may take: one check goes by a
 * downloaded pack's name, the other pairs an instance's game folder with a file-name test and a
 * folder test.
 */
#include "services/modpack/pack_leftovers.hpp"

#include <string>
#include <string_view>

#include "services/download/part_file.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::modpack {

namespace {

// A folder a pack's files may lie in, by its path below the game folder.
bool pack_may_write_in(const std::string& relative) {
  if (relative == "saves" || relative.starts_with("saves/") || relative == "backups" ||
      relative.starts_with("backups/"))
    return false;
  std::string_view rest = relative;
  // Tests the first character of each path part: "config/.cache/x" passes "config", then is
  // refused at ".cache". An empty path has no part to refuse and is accepted.
  while (!rest.empty()) {
    if (rest.front() == '.') return false;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

bool is_unfinished_pack_download_name(std::string_view name) {
  // The suffix is tested first, so taking off its 7 characters cannot wrap round on a shorter
  // name.
  return name.ends_with(".mrpack") && is_uuid_v4_text(name.substr(0, name.size() - 7));
}

std::optional<UnfinishedFiles> unfinished_pack_files(const instance::MinecraftInstance& instance,
                                                     const std::filesystem::path& instances_dir) {
  if (!instance.modpack_source) return std::nullopt;
  const std::filesystem::path game_dir = lexically_normalised(instance.game_dir);
  if (game_dir.parent_path() != lexically_normalised(instances_dir)) return std::nullopt;
  return UnfinishedFiles{game_dir, download::is_part_file_name, pack_may_write_in};
}

}  // namespace tolvar::modpack
