/*
 * Writes the archives that tests feed to extraction code, and hashes bytes for checksum
 * comparisons. Both writers turn a list of plain entry structs into library calls, in list order,
 * and pass names and link targets on without checking them, so hostile paths reach the archive as
 * given. The tar writer streams header and data entry by entry, while the ZIP writer only queues
 * its entries and does the real work on closing. Library errors that are checked surface as
 * std::runtime_error.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zip.h>

#include <stdexcept>

namespace tolvar::test {

void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header stores the size ahead of the contents, so it has to be known before the
        // header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // Tar has no separate file type for this in libarchive: the entry stays a regular file,
        // and the link name set next makes it a hard link. It carries no data of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::chardev:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // Anything but ARCHIVE_OK throws, including a mere warning, so a test does not go on with an
    // altered entry.
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == TarEntry::Kind::file && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end-of-archive blocks and finishes the gzip stream.
  archive_write_close(a);
  archive_write_free(a);
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 means that libzip borrows the buffer and does not free it. It reads the bytes
      // in zip_close(), so the entries must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      // With the overwrite flag, a repeated file name replaces the earlier entry instead of
      // failing.
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index >= 0 && e.stored)
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(z));
    if (e.unix_mode != 0) {
      // Unix modes live in the upper 16 bits of the external attributes. A mode without type bits
      // is marked as a regular file: 0755 becomes 0100755 (0x81ED), stored as 0x81ED0000. A mode
      // such as 0120777 keeps its own type, here a symlink.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       ((e.unix_mode & 0170000u) != 0 ? e.unix_mode : 0100000u | e.unix_mode)
                                           << 16);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The high half of each byte comes first, so 0xAF gives "af", and the 32-byte digest gives 64
  // characters.
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace tolvar::test
