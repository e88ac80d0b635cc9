/*
 * Returns a java executable that has been seen to run, either the one already in the runtime
 * folder or one taken from a fresh download. A download passes through the catalogue, an archive
 * in the temp folder and an unpack folder beside the runtime folder, and a rename puts it in place
 * last. The folder's lock is held for the whole of that path, so a second caller waits and then
 * finds the finished runtime. Archives and side folders carry random uuid names, which the two
 * is_unfinished checks recognise if a kill leaves them behind.
 */
#include "services/java/java_provision.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/http_profiles.hpp"
#include "base/paths.hpp"
#include "services/download/download_manager.hpp"
#include "services/java/java_context.hpp"
#include "services/java/java_probe.hpp"
#include "util/archive.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/uuid.hpp"

namespace tolvar::java {

namespace {

namespace stdfs = std::filesystem;

// The first text is for an archive that fails to unpack, the second for one that unpacks but holds
// no java that runs.
constexpr const char* kCorruptRuntime = "The downloaded Java runtime is corrupted.";
constexpr const char* kLooksCorrupted = "The downloaded Java runtime looks corrupted.";

bool is_file(const stdfs::path& path) {
  // stat follows symbolic links, so a bin/java that links to a regular file counts; a missing or
  // unreadable path answers false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One lock per runtime folder, so a launch and ensure_default_java never unpack into it at once and the
// second one finds the first one's runtime.
std::unique_lock<std::mutex> lock_runtime_dir(const stdfs::path& dir) {
  static std::mutex registry_mutex;
  // Entries are never erased and each mutex sits in its own allocation, so the pointer taken below
  // stays valid after the registry is unlocked.
  static std::map<stdfs::path, std::unique_ptr<std::mutex>> locks;
  std::mutex* lock;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = locks[dir];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  // The wait happens after registry_mutex is released; otherwise a long download of one version
  // would block callers that want another.
  return std::unique_lock(*lock);
}

struct AdoptiumPackage {
  std::string link;
  std::string checksum;
};

// The first asset's package; every asset of the list must carry binary.package.{link,checksum}.
std::optional<AdoptiumPackage> parse_catalogue(const std::string& body) {
  const Json list = json::parse_strict(body);
  json::expect_array(list);
  std::optional<AdoptiumPackage> first;
  // The loop runs on after the first asset because require throws on a malformed one, so a bad
  // later entry rejects the whole list.
  for (const auto& asset : list) {
    const Json& package = json::require(json::require(asset, "binary"), "package");
    AdoptiumPackage p{json::as_string(json::require(package, "link")),
                      json::as_string(json::require(package, "checksum"))};
    if (!first) first = std::move(p);
  }
  // An empty array gives nothing instead of throwing, which lets the caller report "not available"
  // apart from "unreadable answer".
  return first;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void remove_quietly(const stdfs::path& path) {
  // The error is dropped because this runs during clean-up, where a second failure must not
  // replace the one being reported.
  std::error_code ec;
  stdfs::remove_all(path, ec);
}

// Replaces the runtime folder with the unpacked one; an old folder is moved aside first and removed after.
void move_into_place(const stdfs::path& unpacked, const stdfs::path& runtime_dir) {
  std::error_code ec;
  stdfs::path old;
  // symlink_status looks at the link itself, so even a dangling link at this path is moved aside.
  if (stdfs::exists(stdfs::symlink_status(runtime_dir))) {
    // A folder cannot be renamed over a non-empty one, so the old runtime has to leave first;
    // staying in the same parent keeps that a plain rename.
    old = runtime_dir.parent_path() / (".old-" + random_uuid_v4());
    stdfs::rename(runtime_dir, old, ec);
    if (ec) throw error_from_io(ec, runtime_dir.string());
  }
  stdfs::rename(unpacked, runtime_dir, ec);
  if (ec) {
    std::error_code restore_ec;
    // The previous runtime goes back when the new one cannot take its place. The caller gets the
    // error of the failed rename, not that of the restore.
    if (!old.empty()) stdfs::rename(old, runtime_dir, restore_ec);
    throw error_from_io(ec, runtime_dir.string());
  }
  if (!old.empty()) remove_quietly(old);
}

}  // namespace

stdfs::path java_runtime_dir(const stdfs::path& data_dir, std::uint32_t major) {
  return java_dir(data_dir) / std::to_string(major);
}

bool is_unfinished_runtime_folder_name(std::string_view name) {
  for (const std::string_view prefix : {std::string_view(".unpack-"), std::string_view(".old-")}) {
    // The rest must be a version 4 uuid, so a folder somebody named ".old-backup" does not match.
    if (name.starts_with(prefix)) return is_uuid_v4_text(name.substr(prefix.size()));
  }
  return false;
}

bool is_unfinished_runtime_archive_name(std::string_view name) {
  for (const std::string_view extension : {std::string_view(".tar.gz"), std::string_view(".zip")}) {
    if (name.ends_with(extension)) return is_uuid_v4_text(name.substr(0, name.size() - extension.size()));
  }
  return false;
}

std::optional<stdfs::path> find_java(const stdfs::path& folder) {
  auto direct = folder / "bin" / "java";
  if (is_file(direct)) return direct;
  std::error_code ec;
  // A missing folder sets ec and skips the loop, so a version never provisioned before simply
  // yields nothing.
  stdfs::directory_iterator it(folder, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the scan, as ec would. Skipping
    // links also keeps the recursion out of cycles.
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (auto found = find_java(it->path())) return found;
  }
  return std::nullopt;
}

// A Java runtime unpacks to a few hundred megabytes in a few thousand files.
ExtractOptions runtime_extract_options() {
  // The size limit is 2 * 2^30 = 2,147,483,648 bytes, several times what a runtime needs, so it
  // stops only an archive that unpacks far beyond that.
  return ExtractOptions{.corrupt_message = kCorruptRuntime,
                        .map_name = {},
                        .max_total_bytes = 2ULL << 30,
                        .max_entries = 50'000};
}

void extract_zip_runtime(const stdfs::path& archive, const stdfs::path& target) {
  extract_zip(archive, target, runtime_extract_options());
}

void extract_tar_gz_runtime(const stdfs::path& archive, const stdfs::path& target) {
  extract_tar_gz(archive, target, runtime_extract_options());
}

std::string provision_java_runtime(const stdfs::path& data_dir, const download::DownloadManager& downloads,
                                   const std::string& adoptium_base, std::uint32_t major) {
  const stdfs::path runtime_dir = java_runtime_dir(data_dir, major);
  const std::string major_text = std::to_string(major);
  auto lock = lock_runtime_dir(runtime_dir);

  // A java that is present but does not run falls through to a new download, and move_into_place
  // later replaces its folder.
  if (auto existing = find_java(runtime_dir); existing && run_java_version(existing->string())) {
    return existing->string();
  }

  const HttpClient client(HttpProfile{.user_agent = kLauncherUserAgent, .timeout = std::chrono::seconds(30)});
  const std::string url = url_join(adoptium_base, "/v3/assets/latest/" + major_text + "/hotspot") +
                          "?os=linux&architecture=x64&image_type=jre";
  HttpRequest request;
  request.url = url;
  request.error_for_status = false;  // an error status has a body that is not a list, reported below
  // A failure before the answer arrives is the request's; once it has, a body that cannot be read is the
  // catalogue's, like one that is not a list.
  const auto catalogue_error = [&](const std::string& why) {
    return make_command_error_owned(ErrorKind::parse,
                                    "Couldn't find a Java " + major_text + " runtime to download.",
                                    "adoptium response parse failed for " + url + ": " + why);
  };
  std::string body;
  // Set once the response arrives; the catch below uses it to tell a failed request from an answer
  // that broke off.
  bool answered = false;
  HttpStreamHandlers handlers;
  // The assignment sets the flag and its value, true, is also the handler's result.
  handlers.on_response = [&](const HttpResponse&) { return answered = true; };
  handlers.on_chunk = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  try {
    client.stream(request, handlers);
  } catch (const HttpError& e) {
    // A cancellation stays a cancellation even in the middle of the body, so it is not reported as
    // a bad catalogue.
    if (!answered || e.kind == HttpErrorKind::cancelled) throw error_from_http(e);
    throw catalogue_error(e.text);
  }

  std::optional<AdoptiumPackage> package;
  try {
    package = parse_catalogue(body);
  } catch (const JsonError& e) {
    throw catalogue_error(e.what());
  }
  if (!package) {
    throw make_command_error_owned(ErrorKind::not_found,
                                   "No Java " + major_text + " runtime is available for this platform.",
                                   "empty adoptium asset list for " + url);
  }

  // Any link that does not end in ".zip" is handled as a tar.gz. The same choice names the file,
  // which keeps it recognisable to is_unfinished_runtime_archive_name.
  const bool is_zip = ends_with(package->link, ".zip");
  const stdfs::path temp_dir = download_temp_dir(data_dir);
  std::error_code ec;
  stdfs::create_directories(temp_dir, ec);
  const stdfs::path archive = temp_dir / (random_uuid_v4() + (is_zip ? ".zip" : ".tar.gz"));
  download::DownloadRequest download{package->link, archive, download::FileHash{.sha256 = package->checksum},
                                     std::nullopt};
  download::download_file(downloads, "Java " + major_text + " runtime", std::nullopt, std::move(download));

  // A hidden folder beside the runtime folder: discovery skips it and the final rename stays on one disk.
  const stdfs::path unpacked = runtime_dir.parent_path() / (".unpack-" + random_uuid_v4());
  // From here on a failure removes both the archive and the unpack folder before it is passed on.
  try {
    stdfs::create_directories(unpacked, ec);
    if (ec) throw error_from_io(ec, unpacked.string());
    try {
      is_zip ? extract_zip_runtime(archive, unpacked) : extract_tar_gz_runtime(archive, unpacked);
    } catch (...) {
      remove_quietly(archive);
      throw;
    }
    remove_quietly(archive);
    const auto java = find_java(unpacked);
    if (!java) {
      throw make_command_error_owned(ErrorKind::parse, kLooksCorrupted,
                                     "no java executable found under " + runtime_dir.string());
    }
    // The test run comes before the swap, so a download that cannot start never displaces the
    // runtime already there.
    if (!run_java_version(java->string())) {
      throw make_command_error_owned(
          ErrorKind::parse, kLooksCorrupted,
          "downloaded java executable did not run: " + java->lexically_relative(unpacked).string());
    }
    // java points into the unpack folder, a path that is gone after the rename, so only the part
    // below it is kept. For example ".unpack-<uuid>/jre/bin/java" gives "jre/bin/java", which is
    // then joined to the runtime folder.
    const stdfs::path relative = java->lexically_relative(unpacked);
    move_into_place(unpacked, runtime_dir);
    return (runtime_dir / relative).string();
  } catch (...) {
    remove_quietly(archive);
    remove_quietly(unpacked);
    throw;
  }
}

std::string provision_java_runtime(JavaContext& ctx, std::uint32_t major) {
  return provision_java_runtime(ctx.data_dir, ctx.download_manager, ctx.endpoints.adoptium, major);
}

}  // namespace tolvar::java
