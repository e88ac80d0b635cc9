// The custom background image: one file in the data folder, background.png or background.jpg, chosen by the
// file's signature. Called by the background commands; the three operations are serialised inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::background {

// Larger pictures are refused: the page receives the whole image as one data URL.
inline constexpr std::uintmax_t kMaxBackgroundImageBytes = 25u * 1024 * 1024;

// "data:<media type>;base64,<bytes>" of the first readable candidate (PNG before JPEG), or nullopt.
std::optional<std::string> get_background_image(const std::filesystem::path& data_dir);

// Copies the image at `file_path` into the data folder as background.png or background.jpg. Throws
// CommandError: "Couldn't read that image file.", "That doesn't look like a valid PNG or JPEG image.", "That
// image is too large." or the file-error form when the copy cannot be written (the previous background is
// then kept).
void set_background_image(const std::filesystem::path& data_dir, const std::string& file_path);

// Removes background.png and background.jpg; failures are ignored.
void reset_background_image(const std::filesystem::path& data_dir);

}  // namespace tolvar::background
