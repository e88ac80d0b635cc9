// Content files the launcher did not install: the scan of an instance's content folders for untracked files
// and the identification of one file's bytes, both by SHA-1 on Modrinth, recording what Modrinth knows in
// tolvar_mods.json. Blocking; throw CommandError. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/folder_locks.hpp"
#include "services/instance/minecraft_instance.hpp"
#include "services/mods/installed_content.hpp"
#include "services/providers/modrinth/modrinth_provider.hpp"
#include "util/json.hpp"

namespace tolvar::mods {

struct IdentifiedFile {
  std::string file_name;  // as found in its folder
  std::string name;       // the recorded entry's name
  bool operator==(const IdentifiedFile&) const = default;
};

struct UntrackedScanResult {
  std::vector<IdentifiedFile> identified;
  std::vector<std::string> unidentified;  // file names Modrinth does not know
};
Json serialize_untracked_scan_result(const UntrackedScanResult& result);

// Hashes every file of mods, resourcepacks and shaderpacks (and their .disabled folders) that no record
// names, asks Modrinth for all digests in one request and records the identified files in one write, each
// under its own name with the type of its folder; a modpack file is listed as unidentified, never recorded. A
// file whose name is not UTF-8 is listed as unidentified under its lossy name (each stray byte U+FFFD),
// neither hashed nor recorded. No candidates with UTF-8 names: no request.
UntrackedScanResult scan_untracked_content(const instance::MinecraftInstance& instance,
                                           const providers::ModrinthProvider& modrinth);

// Identifies the bytes on Modrinth, stores them in the content folder under Modrinth's file name and records
// them. Data packs are refused (they need a world), and so are modpacks (a project of that kind, or a
// ".mrpack" file): a pack makes an instance of its own. `hold` is taken around the write and the record (a
// refusal writes nothing).
InstalledMod identify_and_track_bytes(const instance::MinecraftInstance& instance,
                                      const providers::ModrinthProvider& modrinth, std::string bytes,
                                      const FolderHold& hold = {});
// The same for a file the user chose; the file stays where it is. An unreadable file: "Couldn't read that
// file.".
InstalledMod identify_and_track_file(const instance::MinecraftInstance& instance,
                                     const providers::ModrinthProvider& modrinth,
                                     const std::filesystem::path& file, const FolderHold& hold = {});

}  // namespace tolvar::mods
