/*
 * Checks a picture given as a file or as bytes and stores it in an instance's record as base64
 * text. Both entry points look the instance up, hold the size to kMaxIconBytes, take the type from
 * the leading bytes, encode, and save through one shared helper. The file's name and extension
 * play no part in the type. A picture that fails a check throws before the record is touched.
 */
#include "services/instance/instance_icon.hpp"

#include <sodium.h>

#include <system_error>

#include "util/command_error.hpp"
#include "util/fs.hpp"

namespace tolvar::instance {

namespace {

CommandError too_large(std::uint64_t size) {
  return CommandError(
      ErrorKind::invalid_input, "That image is too large. Pick one under 2 MB.",
      "icon is " + std::to_string(size) + " bytes (limit " + std::to_string(kMaxIconBytes) + ")");
}

MinecraftInstance store_icon(InstanceStore& store, std::string_view id, std::string data_address) {
  return update_stored_instance(store, id, [&](MinecraftInstance& i) { i.icon = std::move(data_address); });
}

}  // namespace

std::optional<std::string_view> icon_media_type(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF header hold a length that differs from file to file, so they are
  // skipped. The size test must come first: substr(8, 4) throws on fewer than 8 bytes.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string icon_data_address(std::string_view media_type, std::string_view bytes) {
  // The length macro counts the closing NUL that sodium writes: 4 bytes of input need 8 characters
  // with padding, so 9 are allocated and 8 kept.
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return "data:" + std::string(media_type) + ";base64," + encoded;
}

MinecraftInstance set_instance_icon(InstanceStore& store, std::string_view id,
                                    const std::filesystem::path& file) {
  // The result is unused; the call makes an unknown id fail before the file is read.
  find_instance(store, id);
  fs::CappedFile read;
  try {
    read = fs::read_file_capped(file, kMaxIconBytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw CommandError(ErrorKind::file, "Couldn't read that image file.", error_from_io(e).technical);
  }
  if (read.status == fs::CappedFile::Status::not_regular)
    throw CommandError(ErrorKind::invalid_input, "Couldn't read that image file.", "not a regular file");
  if (read.status == fs::CappedFile::Status::too_large) throw too_large(read.size);
  const std::string& bytes = read.bytes;
  auto type = icon_media_type(bytes);
  if (!type)
    throw CommandError(ErrorKind::invalid_input, "Choose a PNG, JPEG, GIF, or WebP image.",
                       "unrecognized icon signature");
  return store_icon(store, id, icon_data_address(*type, bytes));
}

MinecraftInstance set_instance_icon_bytes(InstanceStore& store, std::string_view id,
                                          const std::vector<std::uint8_t>& data) {
  find_instance(store, id);
  // The limit itself passes: 2,097,152 bytes are accepted, one more is refused.
  if (data.size() > kMaxIconBytes) throw too_large(data.size());
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto type = icon_media_type(bytes);
  if (!type)
    throw CommandError(ErrorKind::invalid_input, "That doesn't look like a PNG, JPEG, GIF, or WebP image.",
                       "unrecognized icon signature");
  return store_icon(store, id, icon_data_address(*type, bytes));
}

}  // namespace tolvar::instance
