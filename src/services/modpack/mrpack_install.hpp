// Placing a pack's content into an instance's game folder: the listed files fetched through the download
// service (concurrently, within its permits), the Modrinth-hosted ones recorded as installed content in
// manifest order, then "overrides/" and "client-overrides/" streamed from the pack bytes. Blocking, on the
// caller's thread plus short-lived download workers; throws CommandError.
#pragma once

#include <string>
#include <string_view>

#include "services/download/download_manager.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/modpack/mrpack_index.hpp"

namespace tolvar::modpack {

struct PackInstallOptions {
  const download::DownloadManager& downloads;
  std::string modrinth_cdn;  // the file host's base address; its host[:port] + "/data/" marks Modrinth files
  // An update: a recorded entry that the pack's entry of the same project and world replaces under another
  // file name has its old file removed (two versions of one mod stop the game).
  bool remove_superseded = false;
};

// Downloads every installed listed file (see is_installed_file); on the first failure no further download
// starts, the files that arrived are still recorded and the failure is thrown before any override is
// written. With both digests given the SHA-512 is checked as well (a mismatch removes the file). Override
// entries aimed at the launcher's own tolvar_*.json files are skipped. Nothing is rolled back.
void install_mrpack_files(const PackInstallOptions& options, const MrpackIndex& index,
                          std::string_view pack_bytes, const instance::MinecraftInstance& instance);

}  // namespace tolvar::modpack
