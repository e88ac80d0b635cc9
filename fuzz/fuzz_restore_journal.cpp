// A rollback's journal of arbitrary bytes (".game.restore-<tag>.json") beside a game folder that a killed
// restore left at one of its moments (the first byte picks it), settled by the start-up's
// recover_interrupted_restores. The journal may name the layout's files by identity (sandbox_files.hpp's
// tokens). Nothing escapes; saves/ and everything outside the game folder and the restore's own folders stay
// as they were; an old entry goes only when the journal names it while its old-entries folder stands; and a
// journal that named what came in and is gone leaves the game folder wholly old or wholly new.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/evolution/snapshots.hpp"
#include "services/instance/minecraft_instance.hpp"

namespace {

namespace stdfs = fuzz::stdfs;

constexpr std::string_view kTag = "0123456789ab";
constexpr std::string_view kLevel = "level.dat of the kept world";

struct Entry {
  std::string_view name;
  std::string_view file;  // the file inside it, or the entry itself when empty
  std::string_view bytes;
};

// The restore's entries (tokens 0-2) and the game folder's old ones (tokens 3-5): saves/ is token 6, the
// sibling game folder 7, the game folder 8 and the file beside the instances folder 9.
constexpr Entry kNew[] = {{"options.txt", "", "new options"},
                          {"mods", "new.jar", "new jar"},
                          {"resourcepacks", "new.zip", "new pack"}};
constexpr Entry kOld[] = {
    {"options.txt", "", "old options"}, {"mods", "old.jar", "old jar"}, {"config", "old.toml", "old config"}};

void put_entry(const stdfs::path& dir, const Entry& e) {
  if (e.file.empty()) {
    fuzz::put_file(dir / e.name, e.bytes);
  } else {
    fuzz::put_file(dir / e.name / e.file, e.bytes);
  }
}

bool entry_is(const stdfs::path& dir, const Entry& e) {
  return fuzz::read_whole(e.file.empty() ? dir / e.name : dir / e.name / e.file) == e.bytes;
}

void move(const stdfs::path& from, const stdfs::path& to, std::string_view name) {
  std::error_code ec;
  stdfs::rename(from / name, to / name, ec);
  if (ec) std::abort();
}

// Whether the journal's text says the swap is not in place ("in_place" then false), so that the start
// undoes it.
bool says_undone(std::string_view text) {
  const std::size_t key = text.find("\"in_place\"");
  if (key == std::string_view::npos) return false;
  const std::size_t value = text.find_first_not_of(" \t\r\n:", key + 10);
  return value != std::string_view::npos && text[value] == 'f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned moment = data[0] % 5;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::Sandbox sandbox;
  const stdfs::path base = sandbox.base();
  const stdfs::path parent = base / "instances";
  const stdfs::path game = parent / "game";
  const stdfs::path other = parent / "other";
  const stdfs::path staging = parent / (".game.restore-" + std::string(kTag));
  const stdfs::path aside = parent / (".game.replaced-" + std::string(kTag));
  const stdfs::path journal = staging.string() + ".json";
  for (const Entry& e : kNew) put_entry(staging, e);
  for (const Entry& e : kOld) put_entry(game, e);
  fuzz::put_file(game / "saves" / "World" / "level.dat", kLevel);
  fuzz::put_file(other / "options.txt", "other options");
  fuzz::put_file(base / "outside.txt", "outside");

  std::vector<fuzz::Stamp> named;
  for (const Entry& e : kNew) named.push_back(fuzz::stamp_of(staging / e.name));
  for (const Entry& e : kOld) named.push_back(fuzz::stamp_of(game / e.name));
  for (const stdfs::path& p : {game / "saves", other, game, base / "outside.txt"})
    named.push_back(fuzz::stamp_of(p));

  // The moments a kill can leave: 0 journal written; 1 old entries part way aside; 2 all aside, new ones
  // part way in; 3 all in place; 4 the old entries removed by the finish.
  if (moment >= 1) {
    fuzz::put_folder(aside);
    move(game, aside, kOld[0].name);
  }
  if (moment >= 2) {
    move(game, aside, kOld[1].name);
    move(game, aside, kOld[2].name);
    move(staging, game, kNew[0].name);
  }
  if (moment >= 3) {
    move(staging, game, kNew[1].name);
    move(staging, game, kNew[2].name);
  }
  if (moment >= 4) stdfs::remove_all(aside);
  const bool aside_stood = moment >= 1 && moment <= 3;
  bool old_stood[std::size(kOld)];
  for (std::size_t k = 0; k < std::size(kOld); ++k) old_stood[k] = entry_is(game, kOld[k]);
  fuzz::put_file(journal, fuzz::expand_tokens(text, base, named));

  std::vector<tolvar::instance::MinecraftInstance> stored(2);
  stored[0].id = "restored";
  stored[0].minecraft_version = "1.20.1";
  stored[0].loader = tolvar::instance::LoaderKind::fabric;
  stored[0].loader_version = "0.15.11";
  stored[0].game_dir = game.string();
  stored[1].id = "sibling";
  stored[1].minecraft_version = "1.8.9";
  stored[1].game_dir = other.string();
  try {
    (void)tolvar::evolution::recover_interrupted_restores(stored);
  } catch (...) {
    __builtin_trap();  // it never throws
  }

  if (fuzz::read_whole(game / "saves" / "World" / "level.dat") != kLevel) __builtin_trap();
  if (fuzz::read_whole(other / "options.txt") != "other options") __builtin_trap();
  if (fuzz::read_whole(base / "outside.txt") != "outside") __builtin_trap();
  for (const auto& entry : stdfs::directory_iterator(base))
    if (entry.path() != parent && entry.path() != base / "outside.txt") __builtin_trap();
  for (const auto& entry : stdfs::directory_iterator(parent)) {
    const stdfs::path& p = entry.path();
    if (p != game && p != other && p != staging && p != aside && p != journal) __builtin_trap();
  }
  // An old entry standing in the game folder stays there, unless the journal named it while aside stood
  // (what lies aside or in the unpack folder is the restore's own). A journal that is gone, named every new
  // entry as a real one does and no old one leaves the game folder wholly old or wholly new, where it said
  // the swap was undone or it was really done.
  bool old_in_game = true, new_in_game = true, old_named = false;
  for (std::size_t k = 0; k < std::size(kOld); ++k) {
    const bool named_k = fuzz::names_inode(text, 3 + k);
    old_named = old_named || named_k;
    const bool in_game = entry_is(game, kOld[k]);
    if (old_stood[k] && !in_game && !(aside_stood && named_k)) __builtin_trap();
    old_in_game = old_in_game && in_game;
  }
  for (const Entry& e : kNew) new_in_game = new_in_game && entry_is(game, e);
  bool names_new = true;
  for (std::size_t k = 0; k < std::size(kNew); ++k) names_new = names_new && fuzz::names_inode(text, k);
  if (!stdfs::exists(journal) && names_new && !old_named && (moment >= 3 || says_undone(text))) {
    if (stdfs::exists(staging) || stdfs::exists(aside)) __builtin_trap();  // settled: nothing left
    if (!old_in_game && !new_in_game) __builtin_trap();
    if (old_in_game && stdfs::exists(game / "resourcepacks")) __builtin_trap();
    if (new_in_game && stdfs::exists(game / "config")) __builtin_trap();
  }
  sandbox.check();
  return 0;
}
