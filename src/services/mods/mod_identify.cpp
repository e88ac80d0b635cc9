/*
 * Matches content files that have no record against Modrinth by their SHA-1 and records those it
 * knows. The scan collects candidates, hashes them in parallel, asks for versions and then
 * projects in bulk, and records its finds together at the end; digests refer to candidates by
 * index, so that list must keep its order. For a single file, identify_and_track_file reads the
 * bytes and identify_and_track_bytes does the rest, with its refusals before the first write and
 * the file stored before its record. When projects cannot be fetched, entries are built without
 * them.
 */
#include "services/mods/mod_identify.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;
using content::ProjectType;

namespace {

// A chosen file is held in memory whole; this only keeps a runaway choice (a disk image) out.
constexpr std::uint64_t kMaxChosenFileBytes = 4ULL << 30;

// One file found in a content folder. `type` and `enabled` follow from the folder it lies in, not
// from its content, and go into the record as they are.
struct Candidate {
  std::string file_name;
  ProjectType type = ProjectType::mod;
  bool enabled = true;
  stdfs::path path;
  bool utf8_name = true;  // a name that is not UTF-8 can be neither recorded nor identified: listed only
};

// The regular files of `folder` (not links, not folders); a name that is not UTF-8 is kept in its lossy form.
// A folder that cannot be listed gives none, a listing that breaks off gives what came before.
void list_candidates(const stdfs::path& folder, ProjectType type, bool enabled,
                     const std::set<std::pair<ProjectType, std::string>>& tracked,
                     std::vector<Candidate>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !stdfs::is_regular_file(status)) continue;
    std::string name = it->path().filename().native();
    if (!utf8::is_valid(name)) {
      out.push_back({utf8::lossy_per_byte(name), type, enabled, it->path(), false});
      continue;
    }
    // The key holds type and name but not the enabled state, so a record for a.jar hides that name
    // both in mods and in its .disabled folder.
    if (tracked.contains({type, name})) continue;
    out.push_back({std::move(name), type, enabled, it->path(), true});
  }
  if (ec) log::warn("content", "listing " + folder.string() + " stopped: " + ec.message());
}

// A file in the Modrinth pack format, by the name Modrinth gives it (also when its project did not read).
bool is_modpack_file_name(std::string_view name) {
  constexpr std::string_view kExtension = ".mrpack";
  if (name.size() < kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  // tolower needs a value in the range of unsigned char, hence the cast. Only the name's side is
  // lowered, so kExtension must stay lower case; Pack.MRPACK matches.
  return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The name of the version's file with that digest; empty when none carries it.
std::string_view file_name_of(const content::ModVersion& version, std::string_view digest) {
  for (const auto& file : version.files) {
    if (file.sha1 == digest) return file.filename;
  }
  return {};
}

// SHA-1 of each file, read in parallel (streamed, so memory stays small); nothing for a file that cannot be
// read.
std::vector<std::optional<std::string>> hash_files(const std::vector<Candidate>& candidates) {
  std::vector<std::optional<std::string>> digests(candidates.size());
  std::atomic<std::size_t> next{0};
  // fetch_add gives each index to one worker, and a worker writes only the slot of that index in a
  // vector already at full size, so no lock is needed.
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < candidates.size();) {
      if (!candidates[i].utf8_name) continue;
      // An exception that leaves a thread's function ends the whole process, so a read failure is
      // caught per file and leaves its slot empty.
      try {
        digests[i] = hash_file_hex(HashAlgorithm::sha1, candidates[i].path);
      } catch (const std::exception& e) {
        log::info("content", "cannot read " + candidates[i].path.string() + ": " + describe_failure(e));
      }
    }
  };
  // hardware_concurrency may answer 0, so at least 1 is assumed. The calling thread is one of the
  // workers: 3 files on 8 cores give 3 workers, of which 2 are new threads.
  const std::size_t workers =
      std::min<std::size_t>(candidates.size(), std::max(1U, std::thread::hardware_concurrency()));
  std::vector<std::jthread> threads;
  for (std::size_t n = 1; n < workers; ++n) threads.emplace_back(work);
  work();
  return digests;
}

}  // namespace

Json serialize_untracked_scan_result(const UntrackedScanResult& result) {
  // Starting from an explicit array makes an empty result [] rather than null.
  Json identified = Json::array();
  for (const auto& f : result.identified) {
    Json item = Json::object();
    item["file_name"] = f.file_name;
    item["name"] = f.name;
    identified.push_back(std::move(item));
  }
  Json out = Json::object();
  out["identified"] = std::move(identified);
  out["unidentified"] = result.unidentified;
  return out;
}

UntrackedScanResult scan_untracked_content(const instance::MinecraftInstance& instance,
                                           const providers::ModrinthProvider& modrinth) {
  std::set<std::pair<ProjectType, std::string>> tracked;
  // The game-folder lock is held inside this load and inside the final recording, not by this
  // function in between, so slow hashing and requests do not block other changes.
  for (const auto& mod : load_installed_mods(instance)) tracked.insert({mod.project_type, mod.file_name});

  std::vector<Candidate> candidates;
  // Data packs are left out: their folder depends on a world, and none is given here.
  for (ProjectType type : {ProjectType::mod, ProjectType::resourcepack, ProjectType::shader}) {
    list_candidates(content_folder(instance.game_dir, type, std::nullopt), type, true, tracked, candidates);
    list_candidates(disabled_content_folder(instance.game_dir, type, std::nullopt), type, false, tracked,
                    candidates);
  }
  UntrackedScanResult result;
  if (candidates.empty()) return result;

  const auto digests = hash_files(candidates);
  std::vector<std::string> digest_list;
  std::unordered_map<std::string, std::size_t> by_digest;  // a later file with the same bytes wins
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!digests[i]) continue;
    digest_list.push_back(*digests[i]);
    by_digest[*digests[i]] = i;
  }

  std::unordered_map<std::string, content::ModVersion> versions;
  if (std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.utf8_name; })) {
    // A failure here is not caught, so the scan ends before anything is recorded. With only
    // non-UTF-8 names the request is left out, and the loop below still lists them.
    versions = modrinth.fetch_versions_by_hashes(digest_list);
  }
  std::vector<std::string> project_ids;
  for (const auto& [digest, version] : versions) {
    if (std::find(project_ids.begin(), project_ids.end(), version.project_id) == project_ids.end()) {
      project_ids.push_back(version.project_id);
    }
  }
  std::map<std::string, content::ModProject> projects;
  if (!project_ids.empty()) {
    try {
      for (auto& p : modrinth.get_projects(project_ids)) projects.emplace(p.id, std::move(p));
    } catch (const CommandError& e) {
      log::warn("content", "recording identified files without their projects: " + describe_failure(e));
    }
  }

  std::vector<InstalledMod> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!c.utf8_name) {
      result.unidentified.push_back(c.file_name);
      continue;
    }
    // A file that could not be read has no digest and ends in neither list. Of files with the same
    // bytes only the one kept in by_digest goes on: with equal files at 0 and 3 it holds 3, so 0
    // is skipped.
    if (!digests[i] || by_digest.at(*digests[i]) != i) continue;
    const auto version = versions.find(*digests[i]);
    if (version == versions.end()) {
      result.unidentified.push_back(c.file_name);
      continue;
    }
    const auto project = projects.find(version->second.project_id);
    // Either sign is enough: the project's kind when the project was fetched, the file's extension
    // also when it was not.
    if ((project != projects.end() && project->second.project_type == ProjectType::modpack) ||
        is_modpack_file_name(file_name_of(version->second, *digests[i]))) {
      log::info("content", c.file_name + " is a modpack file: not recorded as content");
      result.unidentified.push_back(c.file_name);
      continue;
    }
    InstalledMod entry =
        build_installed_mod(instance, version->second, project == projects.end() ? nullptr : &project->second,
                            c.type, c.file_name, *digests[i], c.enabled);
    result.identified.push_back({c.file_name, entry.name});
    found.push_back(std::move(entry));
  }
  record_installed_mods(instance, std::move(found));
  return result;
}

InstalledMod identify_and_track_bytes(const instance::MinecraftInstance& instance,
                                      const providers::ModrinthProvider& modrinth, std::string bytes,
                                      const FolderHold& hold) {
  const std::string digest = sha1_hex(bytes);
  const auto versions = modrinth.fetch_versions_by_hashes(std::vector<std::string>{digest});
  const auto found = versions.find(digest);
  if (found == versions.end()) {
    throw make_command_error(ErrorKind::not_found,
                             "Couldn't identify this file \xE2\x80\x94 it may not be hosted on Modrinth "
                             "(e.g. a CurseForge-only mod).",
                             "no version_files match for sha1 " + digest);
  }
  const content::ModVersion& version = found->second;

  std::optional<content::ModProject> project;
  try {
    project = modrinth.get_project(version.project_id);
  } catch (const CommandError& e) {
    log::warn("content", "identifying a file without its project: " + describe_failure(e));
  }
  const ProjectType type = project ? project->project_type : ProjectType::mod;
  // Without a world, content_folder would answer saves/_/datapacks, which is no world the user
  // chose, so a data pack is refused before any path is built.
  if (type == ProjectType::datapack) {
    throw make_command_error(
        ErrorKind::invalid_input,
        "Datapacks install into a specific world \xE2\x80\x94 add this one from the Worlds tab instead.",
        "identify_and_track_bytes: datapack requires a world, none available here");
  }

  std::string file_name(file_name_of(version, digest));
  // When no file of the version carries the digest, a name made from the digest keeps files with
  // different bytes apart.
  if (file_name.empty()) file_name = digest + ".jar";
  if (type == ProjectType::modpack || is_modpack_file_name(file_name))
    throw modpack_not_content_error("identified file " + file_name + " is a modpack");
  const stdfs::path folder = content_folder(instance.game_dir, type, std::nullopt);
  const auto target = join_content_file(folder, file_name);
  // The name comes from the provider's answer, so it has to pass this check before anything is
  // written: one that leads out of the folder, or to the folder itself, is refused.
  if (!target) throw invalid_file_name_error();
  // Taken only after the requests and kept in a local until the function returns, so the write and
  // the record fall under one hold.
  const auto held = take_hold(hold);
  try {
    fs::create_dirs(target->parent_path());
    fs::write_atomic(*target, bytes);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }

  InstalledMod entry =
      build_installed_mod(instance, version, project ? &*project : nullptr, type, file_name, digest, true);
  record_installed_mod(instance, entry);
  return entry;
}

InstalledMod identify_and_track_file(const instance::MinecraftInstance& instance,
                                     const providers::ModrinthProvider& modrinth, const stdfs::path& file,
                                     const FolderHold& hold) {
  fs::CappedFile read;
  try {
    read = fs::read_file_capped(file, kMaxChosenFileBytes);
  } catch (const stdfs::filesystem_error& e) {
    throw make_command_error_owned(ErrorKind::file, "Couldn't read that file.",
                                   e.code().message() + " (" + file.string() + ")");
  }
  if (read.status != fs::CappedFile::Status::ok) {
    const std::string why =
        read.status == fs::CappedFile::Status::not_regular ? "not a regular file" : "file too large";
    throw make_command_error_owned(ErrorKind::file, "Couldn't read that file.",
                                   why + " (" + file.string() + ")");
  }
  // Moving hands the buffer over without a second copy, which matters for files of up to 4 GiB.
  // The bytes hashed are the ones stored, so a change to the chosen file meanwhile has no effect.
  return identify_and_track_bytes(instance, modrinth, std::move(read.bytes), hold);
}

}  // namespace tolvar::mods
