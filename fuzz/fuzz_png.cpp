// The picture checks on arbitrary bytes: the skin PNG header check, the square-icon check, the instance icon
// signature with its data address, and the background picture stored and read back in a sandboxed data
// folder. A check either accepts what it promises or refuses with CommandError; what is stored reads back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/link_scheme_registration.hpp"
#include "sandbox_files.hpp"
#include "services/background/background_image.hpp"
#include "services/instance/instance_icon.hpp"
#include "services/skins/skin_intake.hpp"
#include "util/base64.hpp"
#include "util/command_error.hpp"

namespace {

std::uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
  return n;
}

// The bytes of a "data:<type>;base64,<data>" address with the given type; traps on any other form.
std::string data_of(std::string_view address, std::string_view type) {
  const std::string head = "data:" + std::string(type) + ";base64,";
  if (!address.starts_with(head)) __builtin_trap();
  try {
    return tolvar::base64_decode_strict(address.substr(head.size()));
  } catch (const tolvar::Base64Error&) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool png = bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  try {
    tolvar::skins::check_skin_png(bytes);
    if (!png || big_endian_at(bytes, 16) != 64) __builtin_trap();
  } catch (const tolvar::CommandError&) {
  }
  if (const auto folder = tolvar::png_icon_size_folder(bytes)) {
    if (!png ||
        *folder != std::to_string(big_endian_at(bytes, 16)) + "x" + std::to_string(big_endian_at(bytes, 20)))
      __builtin_trap();
  }
  if (const auto type = tolvar::instance::icon_media_type(bytes)) {
    if (data_of(tolvar::instance::icon_data_address(*type, bytes), *type) != bytes) __builtin_trap();
  }

  fuzz::Sandbox sandbox;
  sandbox.write_input(bytes);
  bool stored = true;
  try {
    tolvar::background::set_background_image(sandbox.base(), sandbox.input().string());
  } catch (const tolvar::CommandError&) {
    stored = false;
  }
  const auto shown = tolvar::background::get_background_image(sandbox.base());
  if (stored != shown.has_value()) __builtin_trap();
  if (shown && data_of(*shown, png ? "image/png" : "image/jpeg") != bytes) __builtin_trap();
  sandbox.check();
  return 0;
}
