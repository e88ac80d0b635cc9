/*
 * Pairs folders of a game folder with a test that tells from a file's name alone whether an
 * unfinished write left it; nothing is deleted here. Content folders match part and atomic temp
 * names alike, the top folder only temps of certain targets.
 */
#include "services/mods/content_leftovers.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "services/download/part_file.hpp"
#include "services/mods/installed_content.hpp"
#include "util/fs.hpp"
#include "util/path_guard.hpp"

namespace tolvar::mods {

namespace {

namespace stdfs = std::filesystem;

bool is_content_leftover(std::string_view name) {
  return download::is_part_file_name(name) || fs::is_atomic_temp_name(name);
}

// tolvar_mods.json, tolvar_mod_profiles.json, tolvar_content_intent.json and any later tolvar_*.json: the
// launcher's records at a game folder's top (export refuses to write over them too), and options.txt, whose
// resource-pack line the toggles write.
bool is_record_leftover(std::string_view name) {
  // Judges the name the temp would have become: one for tolvar_mods.json matches, one for
  // servers.dat does not.
  const auto target = fs::atomic_temp_target(name);
  return target &&
         ((target->starts_with("tolvar_") && target->ends_with(".json")) || *target == "options.txt");
}

}  // namespace

UnfinishedFiles unfinished_record_files(const stdfs::path& game_dir) {
  return {game_dir, is_record_leftover};
}

std::vector<UnfinishedFiles> unfinished_content_files(const stdfs::path& game_dir) {
  std::vector<UnfinishedFiles> out;
  for (const auto type :
       {content::ProjectType::mod, content::ProjectType::resourcepack, content::ProjectType::shader})
    out.push_back({content_folder(game_dir, type, std::nullopt), is_content_leftover});
  std::error_code ec;
  // A missing saves folder sets ec and skips the loop; a failed increment ends it, keeping worlds
  // already listed.
  for (stdfs::directory_iterator it(game_dir / "saves", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string world = it->path().filename().native();
    // Links are not followed, so a symlinked world is skipped. A failed status lands in type_ec
    // and skips just that entry.
    if (it->symlink_status(type_ec).type() != stdfs::file_type::directory ||
        sanitize_file_name(world) != world)
      continue;
    out.push_back({content_folder(game_dir, content::ProjectType::datapack, world), is_content_leftover});
  }
  return out;
}

}  // namespace tolvar::mods
