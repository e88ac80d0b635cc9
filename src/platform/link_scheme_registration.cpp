/*
 * Builds the desktop entry, icon path and default-handler line for a link scheme and writes them
 * below the user's data and config folders. register_link_scheme drives the rest: it writes the
 * icon, then the entry, then the line in mimeapps.list that names the entry. Each write first
 * compares the new text with the file, so a repeated run with the same input leaves settled files
 * untouched. File failures are thrown to the caller, and steps already done stay in place.
 */
#include "platform/link_scheme_registration.hpp"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar {

namespace {

std::filesystem::path env_dir(const char* name, const char* fallback_below_home) {
  // A relative or empty variable is treated as unset. With HOME=/home/u and no XDG_DATA_HOME, the
  // data folder is /home/u/.local/share.
  if (const char* value = std::getenv(name); value && *value == '/') return value;
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / fallback_below_home;
  }
  throw std::runtime_error(std::string("cannot resolve ") + name + ": HOME is not an absolute path");
}

std::string read_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  return fs::read_file(path);
}

void write_if_changed(const std::filesystem::path& path, const std::string& text) {
  // A missing file reads as empty text, so empty text never creates a file.
  if (read_if_present(path) == text) return;
  fs::create_dirs(path.parent_path(), 0755);
  fs::write_atomic(path, text, 0644);
}

bool is_section_header(const std::string& line) {
  return !line.empty() && line.front() == '[';
}

// Sets `key` in [Default Applications], keeping every other line as it was.
std::string with_default_handler(const std::string& existing, const std::string& key,
                                 const std::string& value) {
  std::vector<std::string> lines;
  std::istringstream in(existing);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::string header = "[Default Applications]";
  const std::string entry = key + "=" + value;
  std::size_t section = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == header) {
      section = i;
      break;
    }
  }
  if (section == lines.size()) {
    // A blank line sets the new section apart, unless the file is empty or already ends with one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(entry);
  } else {
    std::size_t end = section + 1;
    bool replaced = false;
    for (; end < lines.size() && !is_section_header(lines[end]); ++end) {
      const auto eq = lines[end].find('=');
      // The text before the first '=' must equal the key exactly. The loop goes on after a match,
      // so repeated lines for the key all get the new value.
      if (eq != std::string::npos && lines[end].substr(0, eq) == key) {
        lines[end] = entry;
        replaced = true;
      }
    }
    // With the header at 0, one entry at 1, a blank line at 2 and the next header at 3, end is 3
    // and at drops to 2. The new entry lands right below the old one, and the blank line still
    // separates the sections.
    if (!replaced) {
      // After the section's last non-empty line.
      std::size_t at = end;
      while (at > section + 1 && lines[at - 1].empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  }
  std::string out;
  // Each line gets a newline, so a file that lacked its last one gains it and counts as changed
  // once.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace

DesktopDirs DesktopDirs::from_environment() {
  return DesktopDirs{env_dir("XDG_DATA_HOME", ".local/share"), env_dir("XDG_CONFIG_HOME", ".config")};
}

std::string desktop_exec_line(const std::filesystem::path& executable) {
  // Quoting rule of the Exec key: inside double quotes, escape " ` $ \ with a backslash; '%' is doubled so it
  // is not read as a field code. The key is a string value, so each backslash is escaped once more.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned byte matters: with a signed char, the bytes of non-ASCII UTF-8 letters would be
    // negative and be rejected here. A line break in the path would end the Exec line early.
    if (byte < 0x20 || byte == 0x7f) throw std::invalid_argument("executable path holds a control character");
    if (c == '"' || c == '`' || c == '$') {
      // These are two backslashes in the output, so a$b is written as a\\$b. Reading the string
      // value leaves a\$b, and unquoting gives a$b. A backslash itself needs four for the same
      // reason.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += "\"";
  return quoted + " %u";
}

std::optional<std::string> png_icon_size_folder(std::string_view png) {
  // The signature, then the IHDR chunk: length 13, type, width and height as big-endian 32-bit numbers.
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto number_at = [&](std::size_t at) {
    std::uint32_t n = 0;
    // The cast keeps bytes from 0x80 up from being sign-extended over the higher bits. The bytes
    // 00 00 01 00 give 256, hence the folder "256x256".
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(png[at + i]);
    return n;
  };
  const std::uint32_t width = number_at(16);
  if (width == 0 || width > 1024 || width != number_at(20)) return std::nullopt;
  return std::to_string(width) + "x" + std::to_string(width);
}

void register_link_scheme(std::string_view scheme, const std::filesystem::path& executable,
                          const DesktopDirs& dirs, std::string_view icon_png) {
  const std::string icon_name(kDesktopIconName);
  if (const auto size = png_icon_size_folder(icon_png)) {
    const auto icon_file = dirs.data_home / "icons" / "hicolor" / *size / "apps" / (icon_name + ".png");
    write_if_changed(icon_file, std::string(icon_png));
  } else if (!icon_png.empty()) {
    // The link still works; desktops show their generic icon.
    log::warn("desktop", "the launcher icon is not a square PNG; no icon installed");
  }
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=Tolvar Launcher\n";
  entry += "Exec=" + desktop_exec_line(executable) + "\n";
  entry += "Icon=" + icon_name + "\n";
  entry += "Terminal=false\n";
  entry += "NoDisplay=true\n";
  entry += "MimeType=" + mime + ";\n";
  // Written before mimeapps.list, so the default-handler line does not name an entry that failed
  // to be written.
  write_if_changed(dirs.data_home / "applications" / std::string(kLinkHandlerDesktopId), entry);

  const auto mimeapps = dirs.config_home / "mimeapps.list";
  // The whole file is rebuilt from its present text, and a failed read throws before anything is
  // replaced.
  write_if_changed(mimeapps,
                   with_default_handler(read_if_present(mimeapps), mime, std::string(kLinkHandlerDesktopId)));
}

std::filesystem::path current_executable() {
  // Throws std::filesystem::filesystem_error when the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe");
}

}  // namespace tolvar
