#include "services/instance/instance_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/event_sink.hpp"
#include "base/folder_locks.hpp"
#include "base/paths.hpp"
#include "services/instance/instance_copy.hpp"
#include "services/instance/instance_leftovers.hpp"
#include "services/servers/server_list_file.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace tolvar::instance {

namespace {

namespace stdfs = std::filesystem;

bool entry_exists(const stdfs::path& path) {
  std::error_code ec;
  auto st = stdfs::symlink_status(path, ec);
  return !ec && st.type() != stdfs::file_type::not_found;
}

void remove_quietly(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove_all(path, ec);
}

// A folder may be deleted with its instance only when the launcher made it: directly inside the instances
// folder, a real folder (not a link), and not the folder (or a parent or child) of any other instance.
bool launcher_owns_folder(const InstanceStore& store, const MinecraftInstance& removed) {
  std::error_code ec;
  stdfs::path dir(removed.game_dir);
  if (!dir.is_absolute() || dir.filename().empty()) return false;
  if (stdfs::symlink_status(dir, ec).type() != stdfs::file_type::directory) return false;
  stdfs::path instances = stdfs::canonical(store.instances_dir(), ec);
  if (ec) return false;
  stdfs::path parent = stdfs::canonical(dir.parent_path(), ec);
  if (ec || parent != instances) return false;
  stdfs::path target = parent / dir.filename();
  for (const auto& other : store.all()) {
    if (other.id == removed.id) continue;
    stdfs::path other_dir = stdfs::weakly_canonical(other.game_dir, ec);
    if (ec) continue;
    if (lexically_within(target, other_dir) || lexically_within(other_dir, target)) return false;
  }
  return true;
}

// The deletion of an instance's files goes on past a failure, which is logged.
void remove_logged(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove_all(path, ec);
  if (ec) log::warn("instances", "not all of " + path.string() + " was removed: " + ec.message());
}

// Another stored instance whose id names the same evolution folder keeps it.
bool shares_evolution_folder(const InstanceStore& store, const MinecraftInstance& removed) {
  const stdfs::path folder = instance_evolution_dir(store.data_dir(), removed.id);
  for (const auto& other : store.all())
    if (instance_evolution_dir(store.data_dir(), other.id) == folder) return true;
  return false;
}

}  // namespace

// mkdir is the claim, so two creations of one name at the same time get different folders.
stdfs::path claim_instance_dir(const stdfs::path& data_dir, std::string_view name) {
  fs::create_dirs(instances_dir(data_dir));
  for (;;) {
    stdfs::path candidate = unique_instance_dir(data_dir, name);
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) fs::throw_errno("cannot create instance folder", candidate, errno);
  }
}

namespace {

constexpr std::size_t kMaxFolderNameBytes = 255;

// `base` cut to at most `max` bytes at a character boundary, without the white space or dots the cut leaves
// at its end.
std::string fit_folder_name(const std::string& base, std::size_t max) {
  if (base.size() <= max) return base;
  std::size_t end = 0;
  for (std::size_t i = 0; i < base.size();) {
    std::size_t len = utf8::sequence_length(base, i);
    if (len == 0) len = 1;
    if (i + len > max) break;
    i += len;
    end = i;
  }
  std::string out = base.substr(0, end);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "_" : out;
}

}  // namespace

stdfs::path unique_instance_dir(const stdfs::path& data_dir, std::string_view name) {
  const std::string base = sanitize_file_name(name);
  const stdfs::path instances = instances_dir(data_dir);
  stdfs::path candidate = instances / fit_folder_name(base, kMaxFolderNameBytes);
  for (unsigned n = 2; entry_exists(candidate); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    candidate = instances / (fit_folder_name(base, kMaxFolderNameBytes - suffix.size()) + suffix);
  }
  return candidate;
}

void create_instance_folders(const stdfs::path& game_dir) {
  for (std::string_view sub : kInstanceSkeletonFolders) fs::create_dirs(game_dir / sub);
}

std::uint64_t parse_meminfo_total(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  auto pos = meminfo.find(key);
  if (pos == std::string_view::npos) return 0;
  pos += key.size();
  while (pos < meminfo.size() && (meminfo[pos] == ' ' || meminfo[pos] == '\t')) ++pos;
  std::uint64_t kib = 0;
  bool any = false;
  while (pos < meminfo.size() && meminfo[pos] >= '0' && meminfo[pos] <= '9') {
    kib = kib * 10 + static_cast<std::uint64_t>(meminfo[pos++] - '0');
    any = true;
  }
  return any ? kib * 1024 : 0;
}

std::uint32_t default_memory_mb_for(std::uint64_t total_bytes) {
  std::uint64_t mb = total_bytes / 4'194'304;
  if (mb < 1024) return 1024;
  if (mb > 8192) return 8192;
  return static_cast<std::uint32_t>(mb);
}

std::uint32_t default_memory_mb() {
  try {
    return default_memory_mb_for(parse_meminfo_total(fs::read_file("/proc/meminfo")));
  } catch (const std::exception& e) {
    log::warn("instances", "system memory unknown, using the smallest default: " + describe_failure(e));
    return default_memory_mb_for(0);
  }
}

void emit_install_stage(EventSink& events, std::string_view instance_id, std::string_view stage) {
  try {
    Json payload = Json::object();
    payload["instance_id"] = std::string(instance_id);
    payload["stage"] = std::string(stage);
    events.emit("install://stage", payload);
  } catch (const std::exception& e) {
    // A page that cannot be told about a stage does not stop the installation.
    log::warn("instances", "install stage event not delivered: " + describe_failure(e));
  }
}

std::uint32_t max_instance_memory_mb() {
  constexpr std::uint64_t kUnknownMachineLimit = 65536;
  try {
    std::uint64_t mb = parse_meminfo_total(fs::read_file("/proc/meminfo")) / (1024 * 1024);
    if (mb > 0) return static_cast<std::uint32_t>(std::min<std::uint64_t>(mb, UINT32_MAX));
  } catch (const std::exception& e) {
    log::warn("instances", "system memory unknown, allowing up to 65536 MB: " + describe_failure(e));
  }
  return kUnknownMachineLimit;
}

namespace {

std::string checked_name(std::string_view text) {
  std::string name(utf8::trim(text));
  if (name.empty())
    throw CommandError(ErrorKind::invalid_input, "Give the instance a name.", "empty instance name");
  return name;
}

void check_java_path(const std::optional<std::string>& path, const JavaCheck& check_java) {
  if (!check_java || !path || utf8::trim(*path).empty()) return;
  check_java(*path);
}

void check_instance_values(const MinecraftInstance& i) {
  constexpr std::uint32_t kMinMemoryMb = 512;
  if (i.memory_mb) {
    const std::uint32_t max = max_instance_memory_mb();
    if (*i.memory_mb < kMinMemoryMb || *i.memory_mb > max)
      throw CommandError(ErrorKind::invalid_input,
                         "Memory must be between 512 and " + std::to_string(max) + " MB.",
                         "memory_mb out of range: " + std::to_string(*i.memory_mb));
  }
  if ((i.window_width && *i.window_width == 0) || (i.window_height && *i.window_height == 0))
    throw CommandError(ErrorKind::invalid_input, "The window width and height must be at least 1 pixel.",
                       "window size of 0");
}

}  // namespace

MinecraftInstance add_instance(InstanceStore& store, const CreateInstanceRequest& request,
                               std::string_view featured_server,
                               const std::function<void(MinecraftInstance&)>& complete) {
  std::string name = checked_name(request.name);

  stdfs::path game_dir;
  bool made_folder = false;
  try {
    if (request.existing_game_dir) {
      std::error_code ec;
      stdfs::path chosen(*request.existing_game_dir);
      if (chosen.empty() || !stdfs::is_directory(chosen, ec))
        throw CommandError(ErrorKind::not_found, "That folder doesn't exist.",
                           "game folder not found: " + chosen.string());
      game_dir = stdfs::absolute(chosen).lexically_normal();
      if (game_dir.has_filename() == false) game_dir = game_dir.parent_path();
    } else {
      game_dir = claim_instance_dir(store.data_dir(), name);
      made_folder = true;
      create_instance_folders(game_dir);
      try {
        servers::add_server_entry(game_dir, servers::kFeaturedServerName, featured_server);
      } catch (const std::exception& e) {
        // The seed is a courtesy; an instance without it is still whole.
        log::warn("instances", "the featured server was not added: " + describe_failure(e));
      }
    }

    MinecraftInstance instance;
    instance.id = random_uuid_v4();
    instance.name = name;
    instance.minecraft_version = request.minecraft_version;
    instance.loader = request.loader;
    instance.loader_version = request.loader_version;
    instance.game_dir = game_dir.string();
    instance.java_path = request.java_path;
    instance.memory_mb = default_memory_mb();
    instance.created_at = unix_seconds_now();
    if (complete) complete(instance);
    upsert_instance(store, instance);
    return instance;
  } catch (const stdfs::filesystem_error& e) {
    if (made_folder) remove_quietly(game_dir);
    throw error_from_io(e);
  }
}

MinecraftInstance update_instance(InstanceStore& store, MinecraftInstance incoming,
                                  const JavaCheck& check_java) {
  incoming.name = checked_name(incoming.name);
  check_instance_values(incoming);
  // The probe runs only for a path that changes, and outside the store's lock.
  const MinecraftInstance stored = find_instance(store, incoming.id);
  if (stored.java_path != incoming.java_path) check_java_path(incoming.java_path, check_java);
  // Only a stored record is replaced: an update of an instance deleted meanwhile must not bring it back.
  return update_stored_instance(store, incoming.id, [&](MinecraftInstance& current) {
    incoming.game_dir = current.game_dir;
    incoming.created_at = current.created_at;
    incoming.imported = current.imported;
    incoming.last_played = current.last_played;
    incoming.total_playtime_secs = current.total_playtime_secs;
    current = incoming;
  });
}

MinecraftInstance duplicate_instance(InstanceStore& store, std::string_view id, std::string_view new_name) {
  std::string name = std::string(utf8::trim(new_name));
  if (name.empty())
    throw CommandError(ErrorKind::invalid_input, "Give the copy a name.", "empty duplicate name");
  MinecraftInstance source = find_instance(store, id);

  MinecraftInstance copy = source;
  copy.id = random_uuid_v4();
  copy.name = name;
  copy.created_at = unix_seconds_now();
  copy.last_played.reset();
  copy.total_playtime_secs = 0;
  copy.imported = false;
  copy.favorite = false;
  std::optional<UnfinishedCopy> unfinished;
  try {
    std::error_code ec;
    if (!stdfs::is_directory(source.game_dir, ec))
      throw stdfs::filesystem_error("instance folder is missing", source.game_dir,
                                    std::make_error_code(std::errc::no_such_file_or_directory));
    // What start-up clears in the source goes before the copy walks it.
    await_game_dir(source.game_dir);
    unfinished.emplace(store, copy.id);
    // Links are copied as links, never followed, so nothing outside the folder is pulled in.
    fs::copy_tree(source.game_dir, unfinished->folder());
    copy.game_dir = unfinished->place(name).string();
  } catch (const stdfs::filesystem_error& e) {
    throw CommandError(ErrorKind::file, "Couldn't duplicate this instance.", error_from_io(e).technical);
  }
  try {
    unfinished->store(store, copy);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  return copy;
}

void delete_instance(InstanceStore& store, std::string_view id, bool delete_files) {
  std::optional<MinecraftInstance> removed;
  const MinecraftInstance found = find_instance(store, id);
  if (delete_files && !found.imported && is_uuid_v4_text(found.id) && launcher_owns_folder(store, found)) {
    // The folder is moved out of its place and the record removed under the folder's lock, so work that
    // checks the record under it writes nothing afterwards; the moved folder is removed last, and the next
    // start finishes or undoes what a kill left (settle_unfinished_deletes).
    auto lock = lock_game_dir(found.game_dir);
    const stdfs::path moved = deleted_instance_folder(store.instances_dir(), found.id);
    std::error_code ec;
    stdfs::rename(found.game_dir, moved, ec);
    if (ec) log::warn("instances", "removing " + found.game_dir + " in place: " + ec.message());
    const auto put_back = [&] {
      std::error_code back_ec;
      if (!ec) stdfs::rename(moved, found.game_dir, back_ec);
      if (back_ec) log::error("instances", "cannot put back " + found.game_dir + ": " + back_ec.message());
    };
    try {
      removed = remove_instance(store, id);
    } catch (...) {
      put_back();
      throw;
    }
    if (!removed) {
      put_back();
      throw not_found_error("This instance");
    }
    remove_logged(ec ? stdfs::path(found.game_dir) : moved);
  } else {
    removed = remove_instance(store, id);
    if (!removed) throw not_found_error("This instance");
    if (!delete_files) return;
    // The record is gone first: work that checks it under these locks writes nothing once they are released.
    if (!removed->imported && launcher_owns_folder(store, *removed)) {
      auto lock = lock_game_dir(removed->game_dir);
      remove_logged(removed->game_dir);
    }
  }
  if (!shares_evolution_folder(store, *removed)) {
    auto lock = lock_evolution_folder(store.data_dir(), removed->id);
    remove_logged(instance_evolution_dir(store.data_dir(), removed->id));
  }
}

}  // namespace tolvar::instance
