// download_file: one file as one task, with the SHA-1 keyed content cache in front of the transfer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/paths.hpp"
#include "services/download/download_manager.hpp"
#include "services/download/part_file.hpp"
#include "services/download/transfer.hpp"
#include "util/hash.hpp"
#include "util/uuid.hpp"

namespace tolvar::download {
namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  return path.parent_path() / ("." + random_uuid_v4() + ".part");
}

// The cache file is named by the caller's SHA-1 text as given (letter case kept). Only a well-formed SHA-1
// names one, so the caller's text can never reach outside the cache folder.
std::optional<std::filesystem::path> cache_path_for(const DownloadManager& manager,
                                                    const FileHash& expected) {
  if (!expected.sha1 || !is_hex_digest(*expected.sha1, 40)) return std::nullopt;
  return download_cache_dir(manager.data_dir()) / *expected.sha1;
}

class ReadFd {
 public:
  explicit ReadFd(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies a cached file whose SHA-1 matches onto the destination through a temporary file and a rename.
// Answers false (nothing changed) when the cache cannot serve the file; throws CommandError when the
// destination cannot be written.
bool copy_from_cache(const std::filesystem::path& cache_file, const std::string& sha1,
                     const std::filesystem::path& destination, const FolderHold& hold) {
  std::error_code ec;
  if (!std::filesystem::exists(cache_file, ec)) return false;
  ReadFd in(cache_file);
  if (in.get() < 0) return false;

  const auto held = take_hold(hold);

  const auto parent = destination.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) throw error_from_io(ec, parent.string());
  }
  PartFile part(temporary_beside(destination));
  if (auto open_ec = part.open()) throw error_from_io(open_ec, part.path().string());

  Hasher hasher(HashAlgorithm::sha1);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // unreadable (a folder, for one): download instead
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    hasher.update(chunk);
    if (auto write_ec = part.write(chunk)) throw error_from_io(write_ec, part.path().string());
  }
  if (!equals_ignore_ascii_case(hasher.finish_hex(), sha1)) return false;
  if (auto finish_ec = part.finish()) throw error_from_io(finish_ec, part.path().string());
  std::filesystem::rename(part.path(), destination, ec);
  if (ec) throw error_from_io(ec, destination.string());
  part.keep();
  return true;
}

// Stores a verified download in the cache; every failure is ignored (the next call downloads again).
void fill_cache(const std::filesystem::path& cache_file, const std::filesystem::path& source) {
  std::error_code ec;
  std::filesystem::create_directories(cache_file.parent_path(), ec);
  const auto temp = temporary_beside(cache_file);
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(temp, cache_file, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace

std::filesystem::path download_file(const DownloadManager& manager, const std::string& label,
                                    const std::optional<std::string>& instance_id, DownloadRequest request,
                                    const FolderHold& hold) {
  const auto cache_file = cache_path_for(manager, request.expected);
  if (cache_file && copy_from_cache(*cache_file, *request.expected.sha1, request.destination, hold)) {
    return std::move(request.destination);
  }

  auto [task_id, control] = spawn_download_task(manager, label, instance_id);
  const TransferTarget target{request.url, request.destination, request.expected, true, hold};
  std::optional<CommandError> error;
  try {
    error = run_download_with_retry(manager, target, *control);
  } catch (const std::exception& e) {
    error = make_command_error("The file could not be downloaded.", e.what());
  }
  finish_download_task(manager, task_id, label, control, error ? &*error : nullptr);
  if (error) throw *error;

  if (cache_file) fill_cache(*cache_file, request.destination);
  return std::move(request.destination);
}

}  // namespace tolvar::download
