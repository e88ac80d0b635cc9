/*
 * Finds the mod ids that the jars in an instance's mods folder declare, and looks a jar up by id.
 * scan_mod_jar_ids lists the folder and hands each jar to read_jar_mod_ids, which opens it as a
 * zip and runs its metadata files through one parser per format, all appending to the same list.
 * What cannot be read drops out as an empty optional or list, so one damaged jar does not stop the
 * scan. Stored ids are only lower-cased; "_" is read as "-" later, when find_entry_by_mod_id
 * compares.
 */
#include "services/mods/jar_mod_ids.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "util/json.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxEntryBytes = 1024 * 1024;

struct ZipCloser {
  // zip_discard frees the archive without writing anything back; zip_close would try to commit
  // changes and, when that fails, leave the archive open.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The entry's text, or nothing when it is missing, larger than 1 MiB (by what is read, not by the header),
// damaged or not UTF-8.
std::optional<std::string> read_zip_entry_text(zip_t* zip, const char* name) {
  const zip_int64_t index = zip_name_locate(zip, name, 0);
  if (index < 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  std::string out;
  char buffer[16384];
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The size is checked after each block, so at most one block of 16 KiB beyond the limit is
    // held: an entry of exactly 1048576 bytes passes, one of 1048577 is refused.
    if (out.size() > kMaxEntryBytes) return std::nullopt;
  }
  // A length of 0 marks a malformed sequence; without the return the index would stop advancing
  // and the loop would not end.
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t len = utf8::sequence_length(out, i);
    if (len == 0) return std::nullopt;
    i += len;
  }
  return out;
}

std::optional<Json> parse_metadata(const std::optional<std::string>& text, json::ParseOptions options) {
  if (!text) return std::nullopt;
  try {
    return json::parse_strict(*text, options);
  } catch (const JsonError& e) {
    log::debug("jar-ids", "mod metadata unreadable: " + e.describe_without_values());
    return std::nullopt;
  }
}

// Fabric Loader takes a raw control character inside a string as itself (build tools that expand a
// description with line breaks write such files), so this reader does too.
void fabric_ids(const std::optional<std::string>& text, std::vector<std::string>& ids) {
  const auto doc = parse_metadata(
      text, {.allow_bom = true, .allow_duplicate_keys = true, .allow_raw_control_characters = true});
  if (!doc || !doc->is_object()) return;
  if (auto it = doc->find("id"); it != doc->end() && it->is_string()) ids.push_back(it->get<std::string>());
  // The ids under "provides" count like the mod's own, so a lookup by such an alias finds this jar
  // too; elements that are not strings are skipped.
  if (auto it = doc->find("provides"); it != doc->end() && it->is_array()) {
    for (const Json& p : *it) {
      if (p.is_string()) ids.push_back(p.get<std::string>());
    }
  }
}

void quilt_ids(const std::optional<std::string>& text, std::vector<std::string>& ids) {
  const auto doc = parse_metadata(text, {.allow_bom = true, .allow_duplicate_keys = true});
  if (!doc || !doc->is_object()) return;
  auto loader = doc->find("quilt_loader");
  if (loader == doc->end() || !loader->is_object()) return;
  if (auto it = loader->find("id"); it != loader->end() && it->is_string())
    ids.push_back(it->get<std::string>());
}

// The value after `modId =`: a quoted value ends at its closing quote (a comment may follow); an unquoted one
// loses quotes at either end.
std::string toml_value(std::string_view value) {
  value = trim_ascii(value);
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    // In `"jei" # main` the closing quote is at index 4, so substr(1, 3) gives jei and the comment
    // is dropped. A value without its closing quote falls through to the stripping below, where
    // `"jei` also gives jei.
    const char quote = value.front();
    const auto close = value.find(quote, 1);
    if (close != std::string_view::npos) return std::string(trim_ascii(value.substr(1, close - 1)));
  }
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return std::string(value);
}

void toml_ids(const std::optional<std::string>& text, std::vector<std::string>& ids) {
  if (!text) return;
  bool in_mods = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = trim_ascii(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.starts_with("[[")) {
      // Another [[...]] table, such as [[dependencies.jei]], switches collecting off, because a
      // modId there names a different mod.
      in_mods = line.starts_with("[[mods]]");
      continue;
    }
    if (!in_mods || !line.starts_with("modId")) continue;
    std::string_view after = trim_ascii(line.substr(5));
    if (after.empty() || after.front() != '=') continue;
    std::string value = toml_value(after.substr(1));
    if (!value.empty()) ids.push_back(std::move(value));
  }
}

}  // namespace

std::vector<std::string> read_jar_mod_ids(const stdfs::path& jar) {
  // Opened without blocking and only as a regular file, so a FIFO among the mods cannot hold the scan.
  const int fd = ::open(jar.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  // The check runs on the open descriptor, so it concerns the very file that is read next, even if
  // the path is replaced meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    log::debug("jar-ids", "not a regular file: " + jar.string());
    return {};
  }
  int code = 0;
  // On success the archive owns fd and closes it when discarded; on failure the descriptor still
  // belongs to this function, which has to close it.
  std::unique_ptr<zip_t, ZipCloser> zip(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!zip) {
    ::close(fd);
    log::debug("jar-ids",
               "not a readable zip: " + jar.string() + " (libzip error " + std::to_string(code) + ")");
    return {};
  }
  std::vector<std::string> ids;
  fabric_ids(read_zip_entry_text(zip.get(), "fabric.mod.json"), ids);
  quilt_ids(read_zip_entry_text(zip.get(), "quilt.mod.json"), ids);
  toml_ids(read_zip_entry_text(zip.get(), "META-INF/mods.toml"), ids);
  toml_ids(read_zip_entry_text(zip.get(), "META-INF/neoforge.mods.toml"), ids);
  // Lower-casing comes before the sort, and the sort before unique, which only drops equal
  // neighbours: JEI and jei from two metadata files become one jei.
  for (auto& id : ids) id = lower_ascii(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<JarModIds> scan_mod_jar_ids(const instance::MinecraftInstance& instance) {
  const stdfs::path folder = stdfs::path(instance.game_dir) / "mods";
  std::vector<JarModIds> out;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The separate error code keeps a failed type query from being taken for a broken listing:
    // that entry is skipped and the loop goes on. Links are followed here, so a link to a jar
    // counts.
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    std::string name = utf8::lossy(it->path().filename().native());
    if (!lower_ascii(name).ends_with(".jar")) continue;
    out.push_back({std::move(name), read_jar_mod_ids(it->path())});
  }
  if (ec) log::warn("jar-ids", "listing " + folder.string() + " stopped: " + ec.message());
  std::sort(out.begin(), out.end(),
            [](const JarModIds& a, const JarModIds& b) { return a.file_name < b.file_name; });
  return out;
}

std::string normalize_mod_id(std::string_view id) {
  std::string out = lower_ascii(utf8::trim(id));
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The result points into `jars`, so it is valid only while that vector lives unchanged. Both sides
// are normalized: a jar declaring fabric_api is found for " Fabric-API ".
const JarModIds* find_entry_by_mod_id(const std::vector<JarModIds>& jars, std::string_view id) {
  const std::string wanted = normalize_mod_id(id);
  for (const auto& jar : jars) {
    for (const auto& candidate : jar.mod_ids) {
      if (normalize_mod_id(candidate) == wanted) return &jar;
    }
  }
  return nullptr;
}

}  // namespace tolvar::mods
