// Modpacks as instances: a new instance from one pack version, the check for a newer pack version and the
// move of an instance to another pack version. Each runs blocking inside its command's task; throw
// CommandError. Nothing is rolled back after the instance exists (its record and installed files stay).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/content/content_records.hpp"
#include "services/content/content_types.hpp"
#include "services/download/download_manager.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/modpack/modpack_context.hpp"
#include "services/modpack/pack_archive.hpp"
#include "util/json.hpp"

namespace tolvar::modpack {

// Downloads `file` to <temp_dir>/<uuid>.mrpack, opens it and removes its name at once (the archive reads the
// open file, so nothing is left behind whatever follows), compares a SHA-512 given beside the SHA-1, and
// answers the open archive. Throws CommandError (download, file, "Download verification failed.", "This
// modpack file is corrupted.").
PackArchive fetch_pack_archive(const download::DownloadManager& manager,
                               const std::filesystem::path& temp_dir, const content::ModFile& file,
                               const std::string& label);

// The version's pack file (the first primary file, else the first) fetched to <data>/downloads/temp.
PackArchive choose_modpack_file(ModpackContext& ctx, const content::ModVersion& version,
                                const std::string& label);

// Creates an instance from a pack version of `source` and installs the pack's files into it.
instance::MinecraftInstance install_modpack(ModpackContext& ctx, content::ContentSource source,
                                            const std::string& project_id, const std::string& version_id);

// The newest version of the instance's pack when it is not the recorded one; nothing otherwise.
std::optional<content::ModVersion> check_modpack_update(ModpackContext& ctx, const std::string& instance_id);

struct ModpackUpdateResult {
  instance::MinecraftInstance instance;
  std::vector<std::string> added;
  std::vector<std::string> updated;
};
Json serialize_modpack_update_result(const ModpackUpdateResult& result);

ModpackUpdateResult update_modpack(ModpackContext& ctx, const std::string& instance_id,
                                   const std::string& version_id);

}  // namespace tolvar::modpack
