// A game folder's content records of arbitrary bytes, settled by the read of its installed content
// (load_installed_mods): the first byte picks the change a killed run left (tolvar_content_intent.json: an
// install, an uninstall or a pack's run), a pack's staging journal (tolvar_staging.json) or the records
// themselves (tolvar_mods.json). The text may name the layout's files by identity (sandbox_files.hpp's
// tokens). Nothing escapes; no file moves; a file goes only when it is a staged one or the text names it by
// identity, never a world's own files, the options besides the resource-pack order or anything outside the
// game folder; the only new files are the launcher's records; and the records answered read back the same.
// A staging journal removes only files whose status changed before this process started, which none of a
// run's files did: its harness reaches the journal's reading and its folders' guard, not the removal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/mods/content_intent.hpp"
#include "services/mods/installed_content.hpp"

namespace {

namespace stdfs = fuzz::stdfs;
namespace mods = tolvar::mods;
using tolvar::content::ProjectType;

constexpr std::string_view kOptions =
    "version:3465\nresourcePacks:[\"vanilla\",\"file/pack.zip\"]\nlang:en_us\n";

// Tokens 0-3 the recorded files, 4-5 the staged ones, 6-8 the user's, 9 a staged name outside the folder.
constexpr std::string_view kFiles[] = {
    "mods/sodium.jar",
    "resourcepacks/pack.zip",
    "mods/.disabled/off.jar",
    "saves/W/datapacks/dp.zip",
    "mods/.11111111-1111-4111-8111-111111111111.part",
    "resourcepacks/.22222222-2222-4222-8222-222222222222.part",
    "mods/user.jar",
    "config/x.toml",
    "saves/W/level.dat",
};
constexpr std::size_t kStaged[] = {4, 5};
// Neither lies in a content folder nor has a staging name: nothing names them for removal.
constexpr std::size_t kNeverGo[] = {7, 8};

mods::InstalledMod record(std::string id, std::string file, ProjectType type, bool enabled) {
  mods::InstalledMod m;
  m.id = std::move(id);
  m.project_id = "p-" + file;
  m.version_id = "v1";
  m.project_type = type;
  m.name = file;
  m.version_number = "1.0";
  m.loader = "fabric";
  m.minecraft_version = "1.20.1";
  m.file_name = std::move(file);
  m.enabled = enabled;
  m.installed_at = 1700000000;
  m.sha1 = std::string(40, 'a');
  return m;
}

// Every path the settling may add to the game folder: the records and the options.
bool launcher_record(const std::string& relative) {
  return relative == "options.txt" ||
         (relative.starts_with("tolvar_") && relative.find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned what = data[0] % 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::Sandbox sandbox(true);
  const stdfs::path base = sandbox.base();
  const stdfs::path game = base / "game";
  const stdfs::path outside = base / "outside";
  for (const std::string_view file : kFiles) fuzz::put_file(game / file, "bytes of " + std::string(file));
  fuzz::put_file(game / "options.txt", kOptions);
  fuzz::put_file(outside / ".33333333-3333-4333-8333-333333333333.part", "outside staged");
  fuzz::put_file(outside / "other.jar", "outside jar");
  std::error_code ec;
  stdfs::create_directory_symlink("../outside", game / "shared", ec);
  if (ec) std::abort();
  std::vector<mods::InstalledMod> records = {
      record("00000000-0000-4000-8000-000000000001", "sodium.jar", ProjectType::mod, true),
      record("00000000-0000-4000-8000-000000000002", "pack.zip", ProjectType::resourcepack, true),
      record("00000000-0000-4000-8000-000000000003", "off.jar", ProjectType::mod, false),
      record("00000000-0000-4000-8000-000000000004", "dp.zip", ProjectType::datapack, true)};
  records[3].world = "W";
  fuzz::put_file(mods::installed_mods_path(game), mods::render_installed_mod_list(records, true));

  std::vector<fuzz::Stamp> named;
  for (const std::string_view file : kFiles) named.push_back(fuzz::stamp_of(game / file));
  named.push_back(fuzz::stamp_of(outside / ".33333333-3333-4333-8333-333333333333.part"));
  const stdfs::path target = what == 0   ? mods::content_intent_path(game)
                             : what == 1 ? mods::staging_journal_path(game)
                                         : mods::installed_mods_path(game);
  fuzz::put_file(target, fuzz::expand_tokens(text, base, named));
  const auto game_before = fuzz::tree_of(game);
  const auto outside_before = fuzz::tree_of(outside);

  tolvar::instance::MinecraftInstance instance;
  instance.id = "inst";
  instance.minecraft_version = "1.20.1";
  instance.loader = tolvar::instance::LoaderKind::fabric;
  instance.game_dir = game.string();
  std::vector<mods::InstalledMod> answered;
  try {
    answered = mods::load_installed_mods(instance);
  } catch (...) {
    __builtin_trap();  // a failure is logged and the list answered as settled
  }

  for (const auto& m : answered) {
    try {
      if (!(mods::installed_mod_from_json(mods::serialize_installed_mod(m)) == m)) __builtin_trap();
    } catch (const tolvar::JsonError&) {
      __builtin_trap();  // what the read answers is what the launcher writes
    }
  }
  if (fuzz::tree_of(outside) != outside_before) __builtin_trap();
  const auto game_after = fuzz::tree_of(game);
  for (std::size_t k = 0; k < std::size(kFiles); ++k) {
    const auto it = game_after.find(std::string(kFiles[k]));
    if (it != game_after.end()) {
      if (it->second != "bytes of " + std::string(kFiles[k])) __builtin_trap();
      continue;
    }
    const bool staged = std::find(std::begin(kStaged), std::end(kStaged), k) != std::end(kStaged);
    const bool kept = std::find(std::begin(kNeverGo), std::end(kNeverGo), k) != std::end(kNeverGo);
    if (kept || !(staged || fuzz::names_inode(text, k))) __builtin_trap();
  }
  // The options keep every line but the resource-pack order.
  const std::string options = fuzz::read_whole(game / "options.txt");
  if (!options.starts_with("version:3465\n") || options.find("\nlang:en_us") == std::string::npos)
    __builtin_trap();
  for (const auto& [path, bytes] : game_after) {
    const auto was = game_before.find(path);
    if (was == game_before.end() ? !launcher_record(path) : (was->second != bytes && !launcher_record(path)))
      __builtin_trap();
  }
  for (const auto& entry : stdfs::directory_iterator(base))
    if (entry.path() != game && entry.path() != outside) __builtin_trap();
  sandbox.check();
  return 0;
}
