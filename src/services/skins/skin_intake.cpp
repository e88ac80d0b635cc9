/*
 * Checks a new skin image and adds it to a profile's library. store_new_saved_skin validates the
 * bytes, writes the file and only then appends the record, so a record does not appear before its
 * image is on disk. The id made here ties the two together, as it names the file and identifies
 * the record.
 */
#include "services/skins/skin_intake.hpp"

#include <algorithm>
#include <cstdint>

#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace tolvar::skins {
namespace {

constexpr std::string_view kIntakePngSignature = "\x89PNG\r\n\x1a\n";

// The caller must make sure that four bytes exist from `at` on. The cast to unsigned char stops
// bytes from 0x80 up from being sign-extended into the higher bits. The bytes 00 00 00 40 give 64.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Without its four dashes the 36-character UUID becomes 32 hex digits.
std::string new_skin_id() {
  std::string id = random_uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

void check_skin_png(std::string_view bytes) {
  // The length test must come first, as the later reads rely on 24 bytes: signature at 0, chunk
  // length at 8, "IHDR" at 12, width at 16, height at 20. Nothing after the header is examined.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kIntakePngSignature || bytes.substr(12, 4) != "IHDR") {
    throw make_command_error(ErrorKind::invalid_input, "That doesn't look like a valid PNG image.",
                             "failed to read PNG IHDR chunk");
  }
  const std::uint32_t width = big_endian_u32(bytes, 16);
  const std::uint32_t height = big_endian_u32(bytes, 20);
  if (width != 64 || (height != 32 && height != 64)) {
    throw make_command_error(ErrorKind::invalid_input,
                             "Skins must be a 64\u00d764 (or legacy 64\u00d732) PNG.",
                             "got " + std::to_string(width) + "x" + std::to_string(height));
  }
}

std::string stored_variant(std::string_view requested) {
  return requested == "slim" ? "slim" : "classic";
}

// Trimming serves only the test, so " Knight " keeps its spaces.
std::optional<std::string> kept_name(const std::optional<std::string>& name) {
  if (!name || utf8::trim(*name).empty()) return std::nullopt;
  return name;
}

SavedSkin store_new_saved_skin(const std::filesystem::path& data_dir, std::string_view profile_id,
                               std::string bytes, std::string_view variant,
                               const std::optional<std::string>& name) {
  check_skin_png(bytes);
  SavedSkin skin;
  skin.id = new_skin_id();
  skin.variant = stored_variant(variant);
  try {
    fs::create_dirs(profile_skins_dir(data_dir, profile_id));
    fs::write_atomic(saved_skin_path(data_dir, profile_id, skin.id), bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error_from_io(e);
  }
  skin.name = kept_name(name);
  skin.added_at = unix_seconds_now();
  // Appending happens inside the callback, on the manifest as it is at that moment, so skins added
  // meanwhile are not lost.
  update_skin_manifest(data_dir, profile_id, [&](SkinManifest& manifest) {
    manifest.skins.push_back(skin);
    return true;
  });
  return skin;
}

std::string serialize_saved_skin(const SavedSkin& skin) {
  return json::dump_compact(saved_skin_json(skin));
}

}  // namespace tolvar::skins
