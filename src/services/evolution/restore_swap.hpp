// The swap step of a snapshot restore: the unpacked entries take the place of the game folder's own, with a
// journal beside the game folder, so a run killed at any point is wholly undone or wholly finished by
// recover_interrupted_restores at the next start. Blocking; the caller holds the game-folder lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "services/evolution/snapshots.hpp"

namespace tolvar::evolution {

// The top-level folders a restore neither removes nor writes (any letter case): the worlds, the screenshots
// and the world backups, all made by the user and never rolled back.
bool is_kept_by_restore(std::string_view name);

// Where one restore of a game folder works, all beside it in its parent: ".<name>.restore-<tag>" (the
// unpacked entries), ".<name>.replaced-<tag>" (the old entries while the swap runs) and
// ".<name>.restore-<tag>.json" (the journal). The tag is 12 lower-case hex digits.
struct RestoreSite {
  std::filesystem::path game_dir;  // its real path
  std::string tag;

  static RestoreSite fresh(const std::filesystem::path& game_dir);
  std::filesystem::path staging() const;
  std::filesystem::path aside() const;
  std::filesystem::path journal() const;
};

// Swaps the top-level entries of the game folder (but the kept folders and the entry holding `keep`) for
// those of the site's unpack folder, which the caller filled. The journal is written before the first move
// and marked once every new entry is in place; `commit` runs after that mark, and the old entries go only
// once it has returned. Any failure undoes the swap (what cannot be undone stays for the next start with
// its journal) and throws.
void swap_in_snapshot(const RestoreSite& site, const std::filesystem::path& keep,
                      const RestoreCommit* commit);

}  // namespace tolvar::evolution
