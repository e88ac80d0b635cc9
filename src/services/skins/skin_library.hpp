// The saved-skin library commands' work: list with data URLs, add from a file, bytes or an address, rename,
// favourite, export and delete. Blocking; called from command tasks; changes run under the profile's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/skins/skin_manifest.hpp"
#include "util/json.hpp"

namespace tolvar::skins {

// {skins: [record + data_url], active_id}; skins whose PNG cannot be read are left out.
Json list_saved_skins(const std::filesystem::path& data_dir, const std::string& profile_id);

SavedSkin add_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                         const std::string& file_path, const std::string& variant,
                         const std::optional<std::string>& name);
SavedSkin add_saved_skin_bytes(const std::filesystem::path& data_dir, const std::string& profile_id,
                               const std::vector<std::uint8_t>& bytes, const std::string& variant,
                               const std::optional<std::string>& name);
SavedSkin add_skin_from_url(const std::filesystem::path& data_dir, const std::string& profile_id,
                            const std::string& url, const std::string& variant,
                            const std::optional<std::string>& name);

void rename_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, const std::optional<std::string>& name);
void set_skin_favorite(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, bool favorite);
void export_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, const std::string& dest_path);
void delete_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id);

}  // namespace tolvar::skins
