// clone_external: a new instance made from a copy of a foreign game folder, which appears only whole.
#include <system_error>

#include "services/instance/instance_copy.hpp"
#include "services/instance/instance_service.hpp"
#include "services/servers/server_list_file.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace tolvar::instance {

namespace stdfs = std::filesystem;

namespace {

// Follows links, so a link to a folder counts; an error reads as no folder.
bool is_folder(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_directory(path, ec);
}

// Whatever exists and is not a folder counts, not just regular files. A path that cannot be
// examined gives false.
bool is_file(const stdfs::path& path) {
  std::error_code ec;
  auto st = stdfs::status(path, ec);
  return !ec && st.type() != stdfs::file_type::not_found && st.type() != stdfs::file_type::directory;
}

// The folder of launcher profiles that every profile of its launcher shares.
bool is_vanilla_layout(const stdfs::path& source) {
  // Either file is enough. The answer is handed to the copy function as its third argument.
  return is_file(source / "launcher_profiles.json") ||
         is_file(source / "launcher_profiles_microsoft_store.json");
}

// True when `folder` lies inside `source` once links are resolved (copying would reach its own output).
bool source_holds(const stdfs::path& source, const stdfs::path& folder) {
  // canonical needs paths that exist, so this is called only after UnfinishedCopy has made the
  // destination folder.
  std::error_code ec;
  stdfs::path real_source = stdfs::canonical(source, ec);
  if (ec) return false;
  stdfs::path real_folder = stdfs::canonical(folder, ec);
  return !ec && lexically_within(real_source, real_folder);
}

}  // namespace

// Checks the request before touching the disk, then copies, fills in the instance, runs finish,
// places the folder and stores it. An exception before the store succeeds makes UnfinishedCopy
// take the copy back.
MinecraftInstance clone_external(InstanceStore& store, const ExternalClone& request, const FolderCopy& copy,
                                 std::string_view featured_server, const CopyFinish& finish) {
  if (utf8::trim(request.name).empty())
    throw CommandError(ErrorKind::invalid_input, "Give the instance a name.", "empty instance name");
  if (!is_folder(request.source))
    throw CommandError(ErrorKind::not_found, "That folder doesn't exist.",
                       "clone_external source not found: " + utf8::lossy(request.source.native()));

  MinecraftInstance instance;
  instance.id = random_uuid_v4();
  try {
    // Declared inside the try block so that its destructor has undone the copy before the handler
    // below turns the error into a CommandError.
    UnfinishedCopy unfinished(store, instance.id);
    const stdfs::path& dir = unfinished.folder();
    if (source_holds(request.source, dir))
      throw CommandError(ErrorKind::invalid_input,
                         "This folder holds the launcher's own data, so it can't be imported.",
                         "clone_external source contains the destination");
    try {
      copy(request.source, dir, is_vanilla_layout(request.source));
    } catch (const CommandError&) {
      // Already carries a message for the user, so it passes unchanged.
      throw;
    } catch (const stdfs::filesystem_error& e) {
      // Must stand before the std::exception handler, which would catch this derived type too and
      // lose the specific error.
      throw error_from_io(e);
    } catch (const std::exception& e) {
      throw CommandError(ErrorKind::other, "Couldn't copy this instance.", e.what());
    }
    create_instance_folders(dir);

    instance.name = request.name;
    instance.minecraft_version = request.minecraft_version;
    instance.loader = request.loader;
    instance.loader_version = request.loader_version;
    // Still the passing folder, so that finish can work on the files; it is replaced once the copy
    // is placed.
    instance.game_dir = dir.string();
    instance.java_path = request.java_path;
    instance.java_args = request.java_args;
    instance.memory_mb = request.memory_mb ? *request.memory_mb : default_memory_mb();
    instance.created_at = unix_seconds_now();
    // Everything the new instance starts with is written before it appears.
    try {
      // A failure here costs only the server entry and does not stop the import.
      servers::add_server_entry(dir, servers::kFeaturedServerName, featured_server);
    } catch (const std::exception& e) {
      log::warn("instances",
                "the featured server was not added to the imported instance: " + describe_failure(e));
    }
    // Optional. It runs before the folder is placed, so an exception from it undoes the whole
    // import.
    if (finish) finish(instance);
    // Comes before the store so that the saved record names the final folder.
    instance.game_dir = unfinished.place(request.name).string();
    unfinished.store(store, instance);
  } catch (const stdfs::filesystem_error& e) {
    // Covers the steps outside the inner try, such as creating, placing and storing the copy.
    throw error_from_io(e);
  }
  return instance;
}

}  // namespace tolvar::instance
