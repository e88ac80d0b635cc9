// The records of a Forge or NeoForge installer archive: install_profile.json, the name of its version entry,
// the readers of both entries and the writer of version files. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/minecraft/version_detail.hpp"
#include "util/command_error.hpp"

namespace tolvar::loaders {

struct InstallProfile {
  std::optional<std::string> json{};  // the version entry's name inside the archive
  std::vector<minecraft::Library> libraries{};
};

// Throws CommandError "This installer's manifest could not be read." with the reader's text.
InstallProfile parse_install_profile(std::string_view text);
// The profile's `json`, else "/version.json", without any leading "/".
std::string installer_version_entry_name(const InstallProfile& profile);
// "This <loader> installer is missing its version metadata." / "<entry> missing from installer jar".
CommandError installer_entry_missing_error(std::string_view loader_name, std::string_view entry);
// Throws CommandError "This installer's version metadata could not be read." with the reader's text.
minecraft::VersionDetail parse_installer_version(std::string_view text);

// Compact JSON with every key of every record in its fixed order, absent values as null. Throws JsonError
// for text that is not valid UTF-8.
std::string serialize_version_detail(const minecraft::VersionDetail& version);

}  // namespace tolvar::loaders
