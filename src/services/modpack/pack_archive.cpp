#include "services/modpack/pack_archive.hpp"

namespace tolvar::modpack {

CommandError corrupted_pack_error(std::string technical) {
  return make_command_error_owned(ErrorKind::parse, "This modpack file is corrupted.", std::move(technical));
}

PackArchive open_pack_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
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
    zip_source_free(source);
    throw corrupted_pack_error(std::move(text));
  }
  zip_error_fini(&error);
  return PackArchive(archive);
}

std::optional<std::string> entry_name(zip_t* archive, std::uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (!name) return std::nullopt;
  return std::string(name);
}

}  // namespace tolvar::modpack
