/*
 * Keeps one text value per executable path in a JSON file and edits the GPU part inside that text.
 * Each read or change loads the whole file under one process-wide mutex, and nothing is cached
 * between calls. A change parses the old text, builds the new one and replaces the file in a
 * single step. gpu_preference_in_value works on text alone and needs neither the file nor the
 * lock.
 */
#include "platform/gpu_preference_store.hpp"

#include <cerrno>
#include <mutex>
#include <vector>

#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar {

namespace {

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && utf8::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Reads the store; a missing file is the empty key. Answers nullopt when the file exists but is unusable. A
// value that is not text stays in the store as it is; its own executable reads it as no value.
std::optional<Json> read_store(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = fs::read_file(file);
  } catch (const std::filesystem::filesystem_error& e) {
    // Missing and unusable must stay apart: an empty object lets the first change create the file,
    // while nullopt makes apply_gpu_preference stop before it overwrites anything.
    if (e.code() == std::errc::no_such_file_or_directory) return Json::object();
    log::warn("gpu", "cannot read the preference store: " + std::string(e.what()));
    return std::nullopt;
  }
  try {
    Json doc = json::parse_strict(bytes);
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception& e) {
    log::warn("gpu", file.string() + " is not a valid preference store: " + describe_failure(e));
    return std::nullopt;
  }
}

Json::iterator find_value(Json& key, const std::string& name) {
  // A scan, because the object's own lookup respects case. If two names differ only in case, the
  // first in iteration order wins.
  for (auto it = key.begin(); it != key.end(); ++it) {
    if (utf8::iequals_ascii(it.key(), name)) return it;
  }
  return key.end();
}

}  // namespace

bool apply_gpu_preference(const std::filesystem::path& data_dir, const std::string& exe_path, bool set,
                          int number) {
  // Held from the read to the write, so two threads changing different executables cannot lose
  // each other's change.
  std::lock_guard lock(store_mutex());
  const auto file = data_dir / kGpuPreferenceStoreFile;
  std::optional<Json> key = read_store(file);
  if (!key) return false;

  std::string current;
  auto it = find_value(*key, exe_path);
  if (it != key->end() && it->is_string()) current = it->get<std::string>();

  std::string next;
  std::string_view rest = current;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = utf8::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    // Drops each old preference part, duplicates included. With set and number 2, "A=1;
    // GpuPreference=1" becomes "A=1;GpuPreference=2;": blanks around parts go and each part ends
    // in a semicolon.
    if (part.empty() || starts_with_ci(part, "GpuPreference=")) continue;
    next.append(part).push_back(';');
  }
  if (set) next += "GpuPreference=" + std::to_string(number) + ";";

  if (next.empty()) {
    // Nothing stored and nothing to store is a success, and no file is created for it.
    if (it == key->end()) return true;
    key->erase(it);
  } else if (it != key->end()) {
    *it = next;
  } else {
    (*key)[exe_path] = next;
  }
  try {
    fs::write_atomic(file, json::dump_pretty(*key), 0600);
    return true;
  } catch (const std::exception& e) {
    log::warn("gpu", "cannot write the preference store: " + describe_failure(e));
    return false;
  }
}

std::optional<std::string> read_gpu_preference_value(const std::filesystem::path& data_dir,
                                                     const std::string& exe_path) {
  std::lock_guard lock(store_mutex());
  std::optional<Json> key = read_store(data_dir / kGpuPreferenceStoreFile);
  if (!key) return std::nullopt;
  auto it = find_value(*key, exe_path);
  if (it == key->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int> gpu_preference_in_value(const std::string& value_text) {
  std::string_view rest = value_text;
  std::optional<int> found;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = utf8::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (!starts_with_ci(part, "GpuPreference=")) continue;
    std::string_view digits = part.substr(14);
    // At most three characters keep n at 999 or below, so it cannot overflow. An empty, longer or
    // non-digit number is passed over, and the last valid part wins:
    // "GpuPreference=2;GpuPreference=1;" gives 1.
    if (digits.empty() || digits.size() > 3) continue;
    int n = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + (c - '0');
    }
    if (ok) found = n;
  }
  return found;
}

}  // namespace tolvar
