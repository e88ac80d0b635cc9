#include "services/modpack/mrpack_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "services/instance/installed_content.hpp"
#include "services/modpack/pack_archive.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"

namespace tolvar::modpack {

namespace {

namespace stdfs = std::filesystem;

struct Listed {
  const MrpackFile* file = nullptr;
  stdfs::path target;
};

std::optional<content::ProjectType> recorded_type(std::string_view path) {
  if (path.starts_with("mods/")) return content::ProjectType::mod;
  if (path.starts_with("resourcepacks/")) return content::ProjectType::resourcepack;
  if (path.starts_with("shaderpacks/")) return content::ProjectType::shader;
  return std::nullopt;
}

// The last part of the path; a separator at the very end is ignored.
std::string file_name_of(std::string_view path) {
  std::string_view rest = path;
  if (rest.ends_with('/') || rest.ends_with('\\')) rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("/\\");
  if (cut != std::string_view::npos) rest = rest.substr(cut + 1);
  return rest.empty() ? std::string(path) : std::string(rest);
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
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

// Runs the downloads on up to the manager's permit count of threads; answers which arrived, and the first
// failure (after which no download starts).
std::pair<std::vector<bool>, std::optional<CommandError>> download_listed(const PackInstallOptions& options,
                                                                          const std::vector<Listed>& listed,
                                                                          const std::string& instance_id) {
  std::vector<char> done(listed.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<CommandError> first_error;
  auto work = [&] {
    for (;;) {
      if (failed.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= listed.size()) return;
      const MrpackFile& file = *listed[i].file;
      try {
        download::DownloadRequest request;
        request.url = file.downloads.front();
        request.destination = listed[i].target;
        request.expected.sha1 = file.hashes.sha1;
        request.expected.sha512 = file.hashes.sha512;
        download::download_file(options.downloads, file.path, instance_id, std::move(request));
        check_sha512(file, listed[i].target);
        done[i] = 1;
      } catch (...) {
        CommandError error = [] {
          try {
            throw;
          } catch (const CommandError& e) {
            return e;
          } catch (const std::exception& e) {
            return make_command_error(ErrorKind::other, "The file could not be downloaded.", e.what());
          }
        }();
        std::lock_guard lock(mutex);
        if (!first_error) first_error = std::move(error);
        failed = true;
        return;
      }
    }
  };
  const std::size_t workers = std::min(listed.size(), download::kDownloadPermits);
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    if (workers > 0) work();
  }
  return {std::vector<bool>(done.begin(), done.end()), std::move(first_error)};
}

// The old file of a recorded entry that `replacement` supersedes under another file name, when that file
// lies in the entry's content folder and no file of this pack is written there.
void remove_superseded_file(const instance::MinecraftInstance& instance, const instance::InstalledMod& old,
                            const instance::InstalledMod& replacement,
                            const std::vector<stdfs::path>& written) {
  if (old.file_name == replacement.file_name || old.file_name.empty()) return;
  const stdfs::path folder =
      old.enabled ? instance::content_folder(instance.game_dir, old.project_type, old.world)
                  : instance::disabled_content_folder(instance.game_dir, old.project_type, old.world);
  const auto path = instance::join_content_file(folder, old.file_name);
  if (!path || std::find(written.begin(), written.end(), *path) != written.end()) return;
  std::error_code ec;
  if (stdfs::is_regular_file(stdfs::symlink_status(*path, ec))) stdfs::remove(*path, ec);
  if (ec) log::warn("modpack", "superseded file not removed: " + old.file_name + ": " + ec.message());
}

// Records the arrived Modrinth-hosted files in manifest order, each replacing the entry of its project and
// world, in one rewrite of the content file. A failure is logged and dropped.
void record_files(const PackInstallOptions& options, const std::vector<Listed>& listed,
                  const std::vector<bool>& done, const instance::MinecraftInstance& instance) {
  const std::string marker = file_marker(options.modrinth_cdn);
  std::vector<instance::InstalledMod> entries;
  std::vector<stdfs::path> written;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!done[i]) continue;
    written.push_back(listed[i].target);
    const MrpackFile& file = *listed[i].file;
    const auto type = recorded_type(file.path);
    if (!type) continue;
    auto ids = modrinth_ids_from_url(file.downloads.front(), marker);
    if (!ids) continue;
    instance::InstalledMod mod;
    mod.id = instance::new_record_id();
    mod.project_id = std::move(ids->first);
    mod.version_id = std::move(ids->second);
    mod.source = content::ContentSource::modrinth;
    mod.project_type = *type;
    mod.name = file_name_of(file.path);
    mod.loader = std::string(instance::loader_name(instance.loader));
    mod.minecraft_version = instance.minecraft_version;
    mod.file_name = mod.name;
    mod.enabled = true;
    mod.installed_at = now_seconds();
    mod.sha1 = file.hashes.sha1;
    mod.from_modpack = true;
    entries.push_back(std::move(mod));
  }
  if (entries.empty()) return;
  try {
    instance::modify_installed_mods(instance, [&](std::vector<instance::InstalledMod>& list) {
      std::unordered_set<std::string> earlier;
      for (const auto& old : list) earlier.insert(old.id);
      for (auto& mod : entries) {
        for (auto it = list.begin(); it != list.end();) {
          if (it->project_id != mod.project_id || it->world != mod.world) {
            ++it;
            continue;
          }
          if (options.remove_superseded && earlier.contains(it->id)) {
            remove_superseded_file(instance, *it, mod, written);
          }
          it = list.erase(it);
        }
        list.push_back(mod);
      }
      return true;
    });
  } catch (const std::exception& e) {
    log::warn("modpack", "pack content not recorded: " + describe_failure(e));
  }
}

bool is_launcher_record(const stdfs::path& base, const stdfs::path& target) {
  if (target.parent_path() != base) return false;
  const std::string name = target.filename().string();
  std::string lower(name.size(), '\0');
  std::transform(name.begin(), name.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("tolvar_") && lower.ends_with(".json");
}

CommandError write_failed(int err, const stdfs::path& path) {
  return error_from_io(std::error_code(err, std::system_category()), path.string());
}

// Streams one opened entry into `target` (created or emptied; a link standing there is replaced).
void write_entry(zip_file_t* entry, const stdfs::path& target, std::uint64_t& written_total) {
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) throw error_from_io(ec, target.parent_path().string());
  if (stdfs::is_symlink(stdfs::symlink_status(target, ec))) stdfs::remove(target, ec);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw write_failed(errno, target);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::vector<char> buffer(1 << 16);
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
}

void extract_overrides(std::string_view pack_bytes, const stdfs::path& game_dir) {
  PackArchive archive = open_pack_archive(pack_bytes);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::uint64_t written_total = 0;
  for (const std::string_view prefix :
       {std::string_view("overrides/"), std::string_view("client-overrides/")}) {
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      PackEntry entry(zip_fopen_index(archive.get(), index, 0));
      if (!entry) throw corrupted_pack_error(zip_strerror(archive.get()));
      const auto name = entry_name(archive.get(), index);
      if (!name || !name->starts_with(prefix) || name->ends_with('/')) continue;
      const auto target = join_within_base(game_dir, std::string_view(*name).substr(prefix.size()));
      if (!target || *target == game_dir) continue;
      if (is_launcher_record(game_dir, *target)) {
        log::warn("modpack", "override skipped, it would replace a launcher record: " + *name);
        continue;
      }
      write_entry(entry.get(), *target, written_total);
    }
  }
}

}  // namespace

void install_mrpack_files(const PackInstallOptions& options, const MrpackIndex& index,
                          std::string_view pack_bytes, const instance::MinecraftInstance& instance) {
  const stdfs::path game_dir(instance.game_dir);
  std::vector<Listed> listed;
  for (const MrpackFile& file : index.files) {
    if (client_unsupported(file)) continue;
    auto target = join_within_base(game_dir, file.path);
    if (!target || *target == game_dir || file.downloads.empty()) continue;
    listed.push_back({&file, std::move(*target)});
  }
  auto [done, error] = download_listed(options, listed, instance.id);
  record_files(options, listed, done, instance);
  if (error) throw std::move(*error);
  extract_overrides(pack_bytes, game_dir);
}

}  // namespace tolvar::modpack
