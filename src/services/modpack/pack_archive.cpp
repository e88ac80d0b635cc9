/*
 * Opens a pack read-only through libzip, from bytes in memory or from a descriptor, and reads
 * entry names from it. For a file, open_pack_fd supplies the descriptor that open_pack_archive
 * takes over on success. An archive libzip cannot open throws the corrupted-pack error; failed
 * system calls throw I/O errors.
 */
#include "services/modpack/pack_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvar::modpack {

CommandError corrupted_pack_error(std::string technical) {
  return make_command_error_owned(ErrorKind::parse, "This modpack file is corrupted.", std::move(technical));
}

PackFd& PackFd::operator=(PackFd&& other) noexcept {
  // A self-move would otherwise close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PackFd::~PackFd() {
  if (fd_ >= 0) ::close(fd_);
}

PackFd open_pack_fd(const std::filesystem::path& path) {
  const auto fail = [&](int err) {
    return error_from_io(std::error_code(err, std::system_category()), path.string());
  };
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the S_ISREG test then
  // refuses.
  PackFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw fail(errno);
  if (!S_ISREG(st.st_mode)) throw fail(EINVAL);
  return fd;
}

PackArchive open_pack_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes owned by the caller, so they must outlive the returned archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw corrupted_pack_error(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // libzip takes over the source only when the open succeeds.
    zip_source_free(source);
    throw corrupted_pack_error(std::move(text));
  }
  zip_error_fini(&error);
  return PackArchive(archive);
}

PackArchive open_pack_archive(PackFd& fd) {
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) {
    throw error_from_io(std::error_code(errno, std::system_category()), "modpack file");
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw corrupted_pack_error(std::move(text));
  }
  fd.release();  // closed by libzip once it took the archive
  return PackArchive(archive);
}

std::optional<std::string> entry_name(zip_t* archive, std::uint64_t index) {
  // The raw flag returns the name's stored bytes without charset conversion.
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!name) return std::nullopt;
  return std::string(name);
}

}  // namespace tolvar::modpack
