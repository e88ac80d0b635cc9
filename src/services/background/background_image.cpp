/*
 * Keeps one custom background picture in the data directory, as background.png or background.jpg,
 * and hands it out as a data URL. The setter decides the type from the file's leading bytes,
 * stores the bytes unchanged under the matching name and then removes the other name. The getter
 * tries the names in a fixed order, so that removal is what makes a new picture show. One
 * process-wide mutex covers get, set and reset, so within the process none of them sees a
 * half-finished change.
 */
#include "services/background/background_image.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::background {

namespace {

struct Candidate {
  const char* extension;
  const char* media_type;
};
// The order matters twice: get_background_image prefers the first entry that reads well, and
// detect refers to the entries by index.
constexpr std::array<Candidate, 2> kCandidates{{{"png", "image/png"}, {"jpg", "image/jpeg"}}};

// A function-local static is created on first use, and C++ makes that initialization thread-safe.
std::mutex& background_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path candidate_path(const std::filesystem::path& data_dir, const Candidate& c) {
  return data_dir / (std::string("background.") + c.extension);
}

// Standard padded Base64: each three bytes become four 6-bit indexes into the alphabet. "Man" is
// 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
std::string base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first; a plain char may be signed, and a value above 0x7F
    // would otherwise spread ones over the upper bits.
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  // One or two bytes may be left over, and '=' fills the group: "M" gives "TQ==" and "Ma" gives
  // "TWE=". Empty input matches neither branch and gives an empty string.
  if (i + 1 == bytes.size()) {
    const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const auto n =
        (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The candidate the bytes' signature names, or nullptr.
const Candidate* detect(std::string_view bytes) {
  static constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view jpeg("\xFF\xD8\xFF", 3);
  // The size test keeps a file shorter than the signature from matching. The result points into
  // kCandidates, so callers can compare it by address.
  if (bytes.size() >= png.size() && bytes.substr(0, png.size()) == png) return &kCandidates[0];
  if (bytes.size() >= jpeg.size() && bytes.substr(0, jpeg.size()) == jpeg) return &kCandidates[1];
  return nullptr;
}

// The error_code overload doesn't throw on a file system error, so a file that is missing or can't
// be removed doesn't fail the caller.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

CommandError unreadable(const std::string& technical, const std::string& file_path) {
  return CommandError(ErrorKind::file, "Couldn't read that image file.", technical + " (" + file_path + ")",
                      false);
}

std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::optional<std::string> get_background_image(const std::filesystem::path& data_dir) {
  std::lock_guard lock(background_mutex());
  for (const auto& c : kCandidates) {
    const auto path = candidate_path(data_dir, c);
    if (!std::filesystem::exists(path)) continue;
    try {
      auto read = fs::read_file_capped(path, kMaxBackgroundImageBytes);
      // A stored file that is over the cap or not a regular file is passed over, and the next
      // candidate still gets its turn.
      if (read.status != fs::CappedFile::Status::ok) continue;
      return std::string("data:") + c.media_type + ";base64," + base64(read.bytes);
    } catch (const std::filesystem::filesystem_error& e) {
      log::warn("background", std::string("cannot read the background image: ") + e.what());
    }
  }
  return std::nullopt;
}

void set_background_image(const std::filesystem::path& data_dir, const std::string& file_path) {
  std::lock_guard lock(background_mutex());
  fs::CappedFile read;
  try {
    // Devices and pipes could be read without end: only a regular file is read, and never past the cap.
    read = fs::read_file_capped(file_path, kMaxBackgroundImageBytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw unreadable(os_text(e.code().value()), file_path);
  }
  if (read.status == fs::CappedFile::Status::not_regular) {
    struct stat st {};
    // This stat only picks the wording of the technical text; the file is refused either way, and
    // a failing stat just gives the general phrase.
    const bool is_dir = ::stat(file_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    throw unreadable(is_dir ? os_text(EISDIR) : "not a regular file", file_path);
  }
  if (read.status == fs::CappedFile::Status::too_large) {
    throw CommandError(ErrorKind::invalid_input, "That image is too large.",
                       "image is " + std::to_string(read.size) + " bytes, the limit is " +
                           std::to_string(kMaxBackgroundImageBytes),
                       false);
  }
  const std::string& bytes = read.bytes;
  // The name of the chosen file plays no part: a JPEG called photo.png is stored as
  // background.jpg.
  const Candidate* kind = detect(bytes);
  if (!kind) {
    throw CommandError(ErrorKind::invalid_input, "That doesn't look like a valid PNG or JPEG image.",
                       "unrecognized image signature", false);
  }
  // The new picture is in place before the other candidate goes, so a failed write keeps the old background.
  fs::write_atomic(candidate_path(data_dir, *kind), bytes, 0600);
  for (const auto& c : kCandidates) {
    // An old background.png left in place would be found before a new background.jpg. Comparing
    // addresses works because `kind` points into this same array.
    if (&c != kind) remove_quietly(candidate_path(data_dir, c));
  }
}

void reset_background_image(const std::filesystem::path& data_dir) {
  std::lock_guard lock(background_mutex());
  // Both names are tried; having no background set is not an error.
  for (const auto& c : kCandidates) remove_quietly(candidate_path(data_dir, c));
}

}  // namespace tolvar::background
