#include "services/modpack/mrpack_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "services/modpack/pack_archive.hpp"
#include "services/mods/content_intent.hpp"
#include "services/mods/installed_content.hpp"
#include "util/clock.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/uuid.hpp"

namespace tolvar::modpack {

namespace {

namespace stdfs = std::filesystem;

struct Listed {
  const MrpackFile* file = nullptr;
  stdfs::path target;
  stdfs::path staged;  // the download's destination beside `target`, renamed onto it in manifest order
  std::optional<content::ProjectType> type;                // content that is recorded
  std::optional<std::pair<std::string, std::string>> ids;  // its Modrinth project and version
};

// What the user installed (records not made by a pack): their projects and their files, on or off.
struct UserContent {
  std::set<std::string> projects;
  std::set<stdfs::path> files;
};

std::optional<content::ProjectType> recorded_type(std::string_view path) {
  if (path.starts_with("mods/")) return content::ProjectType::mod;
  if (path.starts_with("resourcepacks/")) return content::ProjectType::resourcepack;
  if (path.starts_with("shaderpacks/")) return content::ProjectType::shader;
  return std::nullopt;
}

bool is_launcher_record(const stdfs::path& base, const stdfs::path& target) {
  if (target.parent_path() != base) return false;
  const std::string name = target.filename().string();
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("tolvar_") && lower.ends_with(".json");
}

UserContent user_content(const instance::MinecraftInstance& instance) {
  UserContent user;
  for (const auto& mod : mods::load_installed_mods(instance)) {
    if (mod.from_modpack) continue;
    if (!mod.world) user.projects.insert(mod.project_id);
    for (const auto& folder :
         {mods::content_folder(instance.game_dir, mod.project_type, mod.world),
          mods::disabled_content_folder(instance.game_dir, mod.project_type, mod.world)}) {
      if (auto path = mods::join_content_file(folder, mod.file_name)) user.files.insert(std::move(*path));
    }
  }
  return user;
}

// The listed files this pack installs, in manifest order. Besides the format's own skips (server-only, a path
// leaving the game folder, no address), a file is left out when it would replace a launcher record, a folder,
// or content the user installed (the same file or the same project).
std::vector<Listed> plan_listed(const PackInstallOptions& options, const MrpackIndex& index,
                                const stdfs::path& game_dir, const UserContent& user) {
  const std::string marker = file_marker(options.modrinth_cdn);
  std::vector<Listed> listed;
  for (const MrpackFile& file : index.files) {
    if (client_unsupported(file) || file.downloads.empty()) continue;
    auto target = join_within_base(game_dir, file.path);
    if (!target || *target == game_dir) continue;
    std::error_code ec;
    if (is_launcher_record(game_dir, *target)) {
      log::warn("modpack", "listed file skipped, it would replace a launcher record: " + file.path);
      continue;
    }
    if (stdfs::is_directory(*target, ec)) {  // a folder, or a link to one
      log::warn("modpack", "listed file skipped, a folder stands at its path: " + file.path);
      continue;
    }
    if (user.files.contains(*target)) {
      log::info("modpack", "listed file skipped, the user's own file stands at its path: " + file.path);
      continue;
    }
    Listed entry{&file, std::move(*target), {}, recorded_type(file.path), std::nullopt};
    if (entry.type) entry.ids = modrinth_ids_from_url(file.downloads.front(), marker);
    if (entry.ids && user.projects.contains(entry.ids->first)) {
      log::info("modpack", "listed file skipped, the user installed project " + entry.ids->first + " itself");
      continue;
    }
    entry.staged = entry.target.parent_path() / ("." + random_uuid_v4() + ".part");
    listed.push_back(std::move(entry));
  }
  return listed;
}

// download_file checks the first digest given; a SHA-512 given beside a SHA-1 is checked here.
void check_sha512(const MrpackFile& file, const stdfs::path& target) {
  if (!file.hashes.sha1 || !file.hashes.sha512) return;
  std::string actual;
  try {
    actual = hash_file_hex(HashAlgorithm::sha512, target);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  if (equals_ignore_ascii_case(actual, *file.hashes.sha512)) return;
  std::error_code ec;
  stdfs::remove(target, ec);
  CommandError error = make_command_error_owned(
      ErrorKind::digest_mismatch, "Download verification failed.",
      "sha512 mismatch for " + file.downloads.front() + " (expected " + *file.hashes.sha512 + ")");
  error.retryable = true;
  throw error;
}

std::optional<CommandError> fetch_staged(const PackInstallOptions& options, const Listed& listed,
                                         const std::string& instance_id) {
  const MrpackFile& file = *listed.file;
  try {
    download::DownloadRequest request;
    request.url = file.downloads.front();
    request.destination = listed.staged;
    request.expected.sha1 = file.hashes.sha1;
    request.expected.sha512 = file.hashes.sha512;
    download::download_file(options.downloads, file.path, instance_id, std::move(request), options.hold);
    check_sha512(file, listed.staged);
    return std::nullopt;
  } catch (const CommandError& e) {
    return e;
  } catch (const std::exception& e) {
    return make_command_error(ErrorKind::other, "The file could not be downloaded.", e.what());
  }
}

// The listed files' downloads: up to the manager's permit count of threads take the files in manifest order,
// each into its staged path. After the first failure no file starts. The destructor stops and joins.
class ListedDownloads {
 public:
  ListedDownloads(const PackInstallOptions& options, const std::vector<Listed>& listed,
                  std::string instance_id)
      : options_(options), listed_(listed), instance_id_(std::move(instance_id)), state_(listed.size()) {
    const std::size_t workers = std::min(listed.size(), download::kDownloadPermits);
    running_ = workers;
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ListedDownloads() { stop(); }
  ListedDownloads(const ListedDownloads&) = delete;
  ListedDownloads& operator=(const ListedDownloads&) = delete;

  // Waits until file `from` has ended (or will never start); answers the end of the run of arrived files
  // starting there (`from` itself when that file failed or never started).
  std::size_t wait_arrived(std::size_t from) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_[from] != Arrival::pending || running_ == 0; });
    std::size_t end = from;
    while (end < state_.size() && state_[end] == Arrival::arrived) ++end;
    return end;
  }

  // No file starts any more; waits for those running.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    threads_.clear();
  }

  // The failure of the first failed file in manifest order.
  std::optional<CommandError> failure() const {
    std::lock_guard lock(mutex_);
    if (!failure_) return std::nullopt;
    return failure_->second;
  }

 private:
  enum class Arrival : unsigned char { pending, arrived, failed };

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || next_ >= listed_.size()) break;
        i = next_++;
      }
      std::optional<CommandError> error = fetch_staged(options_, listed_[i], instance_id_);
      {
        std::lock_guard lock(mutex_);
        state_[i] = error ? Arrival::failed : Arrival::arrived;
        if (error) {
          stopped_ = true;
          if (!failure_ || failure_->first > i) failure_.emplace(i, std::move(*error));
        }
      }
      changed_.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }

  const PackInstallOptions& options_;
  const std::vector<Listed>& listed_;
  const std::string instance_id_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arrival> state_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  bool stopped_ = false;
  std::optional<std::pair<std::size_t, CommandError>> failure_;
  std::vector<std::jthread> threads_;  // last: joined before the members above go
};

// Places the arrived runs of listed files under the content intent (mods::place_pack_files): the
// Modrinth-hosted ones recorded, each replacing the entry of its project and world; an update also removes
// the file of a superseded pack entry, where its flag puts it (a turned-off file under the name the new
// version keeps included), when no file of this pack goes there.
class PackPlacer {
 public:
  PackPlacer(const PackInstallOptions& options, const instance::MinecraftInstance& instance,
             const std::vector<Listed>& listed)
      : options_(options), instance_(instance) {
    for (const auto& l : listed) targets_.insert(l.target);
  }

  // The files moved into place, from the first, and the failed move that stopped the run.
  mods::PackPlacement place(std::span<const Listed> run) {
    std::vector<mods::PackFile> files;
    files.reserve(run.size());
    for (const Listed& l : run) files.push_back({l.staged, l.target, record_of(l)});
    const mods::PackPlacement outcome =
        mods::place_pack_files(instance_, files, [&](const mods::InstalledMod& old, const stdfs::path& path) {
          return options_.remove_superseded && old.from_modpack && !old.file_name.empty() &&
                 !made_.contains(old.id) && !targets_.contains(path);
        });
    for (std::size_t i = 0; i < outcome.placed; ++i) {
      if (files[i].record) made_.insert(files[i].record->id);
    }
    return outcome;
  }

 private:
  std::optional<mods::InstalledMod> record_of(const Listed& l) const {
    if (!l.type || !l.ids) return std::nullopt;
    mods::InstalledMod mod;
    mod.id = mods::new_record_id();
    mod.project_id = l.ids->first;
    mod.version_id = l.ids->second;
    mod.source = content::ContentSource::modrinth;
    mod.project_type = *l.type;
    mod.name = l.target.filename().string();  // the name written, which may differ from the manifest's
    mod.loader = std::string(instance::loader_name(instance_.loader));
    mod.minecraft_version = instance_.minecraft_version;
    mod.file_name = mod.name;
    mod.enabled = true;
    mod.installed_at = unix_seconds_now();
    mod.sha1 = l.file->hashes.sha1;
    mod.from_modpack = true;
    return mod;
  }

  const PackInstallOptions& options_;
  const instance::MinecraftInstance& instance_;
  std::set<stdfs::path> targets_;
  std::unordered_set<std::string> made_;  // entries this install recorded
};

// Places and records the files in manifest order as they arrive; stops at the first failure (download or
// placement), then removes what was fetched but not placed and throws that failure.
void install_listed(const PackInstallOptions& options, const std::vector<Listed>& listed,
                    const instance::MinecraftInstance& instance) {
  PackPlacer placer(options, instance, listed);
  ListedDownloads downloads(options, listed, instance.id);
  std::optional<CommandError> error;
  std::size_t placed = 0;
  while (placed < listed.size() && !error) {
    const std::size_t arrived = downloads.wait_arrived(placed);
    if (arrived == placed) break;
    try {
      const auto held = take_hold(options.hold);
      mods::PackPlacement outcome = placer.place(std::span(listed).subspan(placed, arrived - placed));
      placed += outcome.placed;
      error = std::move(outcome.error);
    } catch (const CommandError& refused) {
      error = refused;
    }
  }
  downloads.stop();
  for (std::size_t i = placed; i < listed.size(); ++i) {
    if (::unlink(listed[i].staged.c_str()) != 0 && errno != ENOENT) {
      log::warn("modpack", "fetched file not removed: " + listed[i].staged.string() + ": " +
                               std::generic_category().message(errno));
    }
  }
  if (!error) error = downloads.failure();
  if (error) throw std::move(*error);
}

CommandError write_failed(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::system_category()), path.string());
}

// Streams one opened entry into a new file beside `target` and renames it over the target (a link standing
// there is replaced, not written through); a damaged entry or a failed write removes the new file and leaves
// the target as it was.
void write_entry(zip_file_t* entry, const stdfs::path& target, std::uint64_t& written_total,
                 std::vector<char>& buffer) {
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) throw error_from_io(ec, target.parent_path().string());
  const stdfs::path staged = target.parent_path() / ("." + random_uuid_v4() + ".part");
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw write_failed(errno, target);
  struct Staged {
    int fd;
    const stdfs::path& path;
    bool placed = false;
    ~Staged() {
      if (fd >= 0) ::close(fd);
      if (!placed) ::unlink(path.c_str());
    }
  } staged_file{fd, staged};
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0)
      throw make_command_error(ErrorKind::file, "A file operation failed.", zip_file_strerror(entry));
    if (n == 0) break;
    written_total += static_cast<std::uint64_t>(n);
    if (written_total > kMaxOverrideBytes) {
      throw make_command_error(ErrorKind::parse, "The archive unpacks to more than the launcher allows.",
                               "modpack overrides exceed 8 GiB");
    }
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(fd, data, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw write_failed(errno, target);
      }
      data += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  staged_file.fd = -1;
  if (::close(fd) != 0) throw write_failed(errno, target);
  if (::rename(staged.c_str(), target.c_str()) != 0) throw write_failed(errno, target);
  staged_file.placed = true;
}

constexpr std::array<std::string_view, 2> kOverridePrefixes{"overrides/", "client-overrides/"};

// Where the entry named `name` goes under `prefix`: nothing for another folder, a folder entry or a name that
// leaves the game folder.
std::optional<stdfs::path> override_target(const std::optional<std::string>& name, std::string_view prefix,
                                           const stdfs::path& game_dir) {
  if (!name || !name->starts_with(prefix) || name->ends_with('/')) return std::nullopt;
  auto target = join_within_base(game_dir, std::string_view(*name).substr(prefix.size()));
  if (!target || *target == game_dir) return std::nullopt;
  return target;
}

// The folders the overrides are written in (each staged beside its target).
std::set<stdfs::path> override_folders(zip_t* archive, const stdfs::path& game_dir) {
  std::set<stdfs::path> folders;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto name = entry_name(archive, static_cast<zip_uint64_t>(i));
    for (const std::string_view prefix : kOverridePrefixes) {
      if (const auto target = override_target(name, prefix, game_dir)) folders.insert(target->parent_path());
    }
  }
  return folders;
}

void extract_overrides(zip_t* archive, const stdfs::path& game_dir, const UserContent& user,
                       const FolderHold& hold) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::uint64_t written_total = 0;
  std::vector<char> buffer(1 << 16);
  for (const std::string_view prefix : kOverridePrefixes) {
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      PackEntry entry(zip_fopen_index(archive, index, 0));
      if (!entry) throw corrupted_pack_error(zip_strerror(archive));
      const auto name = entry_name(archive, index);
      const auto target = override_target(name, prefix, game_dir);
      if (!target) continue;
      if (is_launcher_record(game_dir, *target)) {
        log::warn("modpack", "override skipped, it would replace a launcher record: " + *name);
        continue;
      }
      if (user.files.contains(*target)) {
        log::info("modpack", "override skipped, the user's own file stands at its path: " + *name);
        continue;
      }
      const auto held = take_hold(hold);
      write_entry(entry.get(), *target, written_total, buffer);
    }
  }
}

}  // namespace

void install_mrpack_files(const PackInstallOptions& options, const MrpackIndex& index, zip_t* archive,
                          const instance::MinecraftInstance& instance) {
  const stdfs::path game_dir(instance.game_dir);
  const UserContent user = user_content(instance);
  const std::vector<Listed> listed = plan_listed(options, index, game_dir, user);
  // A killed run's staged downloads and overrides go at the next read.
  std::set<stdfs::path> folders = override_folders(archive, game_dir);
  for (const Listed& l : listed) folders.insert(l.target.parent_path());
  std::optional<mods::StagingRun> staging;
  if (!folders.empty())
    staging.emplace(instance, std::vector<stdfs::path>(folders.begin(), folders.end()), options.hold);
  install_listed(options, listed, instance);
  extract_overrides(archive, game_dir, user, options.hold);
}

}  // namespace tolvar::modpack
