// Placing a pack's content into an instance's game folder: the listed files fetched through the download
// service (concurrently, within its permits) and placed and recorded in manifest order as they arrive, the
// Modrinth-hosted ones as installed content, then "overrides/" and "client-overrides/" streamed entry by
// entry from the open pack archive. Blocking, on the caller's thread plus short-lived download workers;
// throws CommandError.
#pragma once

#include <zip.h>

#include <string>

#include "base/folder_locks.hpp"
#include "services/download/download_manager.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/modpack/mrpack_index.hpp"

namespace tolvar::modpack {

struct PackInstallOptions {
  const download::DownloadManager& downloads;
  std::string modrinth_cdn;  // the file host's base address; its host[:port] + "/data/" marks Modrinth files
  // An update: a recorded pack entry that the pack's entry of the same project and world replaces under
  // another file name has its old file removed (two versions of one mod stop the game).
  bool remove_superseded = false;
  // Taken around each file's folder, download, placement and record and around each override written, so a
  // deleted instance's folder is not made again (instance::stored_game_dir_hold).
  FolderHold hold;
};

// Downloads every installed listed file (see is_installed_file) beside its target and renames it into place
// in manifest order, each run of arrived files moved and recorded under one content intent
// (mods::place_pack_files); while it runs, the folders it stages in are named in the game folder's staging
// journal (mods::StagingRun), so a killed install leaves each file whole or undone for the next read. On the
// first failure (download, digest, placement) no further download starts, nothing after the failed file is
// placed, what was placed stays recorded, and the failure is thrown before any override is written. With
// both digests given the SHA-512 is checked as well. Left out, in the listed files and the overrides alike:
// the launcher's own top-level tolvar_*.json files, a listed path where a folder stands, and the files of
// content the user installed (records not from a pack); a listed file of a project the user installed is
// left out too. An update (`remove_superseded`) removes only files of superseded pack entries. Each override
// is written beside its target and renamed onto it, so a damaged entry leaves the file it would have
// replaced whole. Nothing is rolled back.
void install_mrpack_files(const PackInstallOptions& options, const MrpackIndex& index, zip_t* archive,
                          const instance::MinecraftInstance& instance);

}  // namespace tolvar::modpack
