// Start-up reading of the system's stored JSON files (settings.json, instances.json, auth.json) and the guard
// that keeps an unusable file aside before its store first replaces it. Loaders run before any store exists;
// a FirstSaveGuard is called under its store's write lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/command_error.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace tolvar {

// What a loader found: the value to start with, and whether the file on disk exists but could not be used.
template <typename T>
struct StoredLoad {
  T value;
  bool keep_aside_before_save = false;
};

// The file's strictly parsed JSON (no byte-order mark, no repeated key, only white space around the value),
// or nullopt when it is missing, unreadable or not valid JSON. `unusable` is set when a regular file stands
// at `path` but gave no value; the caller also sets it when the value is of the wrong form.
std::optional<Json> read_stored_json(const std::filesystem::path& path, bool& unusable);

// Reads `path` and hands its JSON to `read`; a missing file, and any failure of reading, parsing or `read`,
// give `empty`. Never throws and never writes.
template <typename T, typename Read>
StoredLoad<T> load_stored_file(const std::filesystem::path& path, T empty, Read&& read) {
  bool unusable = false;
  std::optional<Json> doc = read_stored_json(path, unusable);
  if (doc) {
    try {
      return {read(*doc), false};
    } catch (...) {
      log::warn("stored-files", path.string() + " holds no usable record: " + describe_current_failure());
      unusable = true;
    }
  }
  return {std::move(empty), unusable};
}

// instances.json: a JSON array, each element read by `deserialize_instance`; one rejected element discards
// the whole file (all or nothing).
template <typename T, typename ReadElement>
StoredLoad<std::vector<T>> load_instances(const std::filesystem::path& path,
                                          ReadElement&& deserialize_instance) {
  return load_stored_file(path, std::vector<T>{}, [&](const Json& doc) {
    json::expect_array(doc);
    std::vector<T> out;
    out.reserve(doc.size());
    for (const auto& element : doc) out.push_back(deserialize_instance(element));
    return out;
  });
}

// The two members of auth.json as start-up reads them.
template <typename List>
struct AccountsFileParts {
  List accounts{};
  std::optional<std::string> active_profile_id;
};

// auth.json: a JSON object; `accounts` read by `read_accounts_file` (missing: empty), `active_profile_id` a
// string or null (missing: none); other keys skipped. Any other form gives the empty parts.
template <typename List, typename ReadAccounts>
StoredLoad<AccountsFileParts<List>> load_accounts(const std::filesystem::path& path,
                                                  ReadAccounts&& read_accounts_file) {
  return load_stored_file(path, AccountsFileParts<List>{}, [&](const Json& doc) {
    json::expect_object(doc);
    AccountsFileParts<List> parts;
    if (auto it = doc.find("accounts"); it != doc.end()) parts.accounts = read_accounts_file(*it);
    if (auto it = doc.find("active_profile_id"); it != doc.end() && !it->is_null()) {
      parts.active_profile_id = json::as_string(*it);
    }
    return parts;
  });
}

// Keeps the file at `path` under a new name beside it ("<name>.invalid-<UTC time>", "-2", "-3"... when taken)
// without removing it. Answers the new path; throws std::filesystem::filesystem_error when that fails.
std::filesystem::path keep_file_aside(const std::filesystem::path& path);

// Replaces the file at `path` with `text` (fs::write_atomic); when `damaged()` answers true, the file there
// is first kept aside, with a log line under `area`, so a file that did not read is never lost to the save.
// `damaged` runs inside the guard: its filesystem errors are file errors too. Throws CommandError (file
// error).
void replace_keeping_damaged(const std::filesystem::path& path, const std::string& text,
                             const std::function<bool()>& damaged, std::string_view area);

// What reading a record file of a game folder found.
enum class RecordFileState { missing, ok, damaged };

// Reads the record file at `path` (at most fs::kMaxGameRecordBytes) and hands its text to `parse`: missing
// when nothing stands there, damaged when what stands there cannot be read or `parse` throws JsonError (a
// log line under `area` unless `quiet`), else ok. Anything that did not read is kept, never replaced unseen.
RecordFileState read_record_file(const std::filesystem::path& path, std::string_view area, bool quiet,
                                 const std::function<void(std::string_view)>& parse);

// Held by a store whose file was unusable at start-up: the first save keeps that file aside before replacing
// it, so the user's data is never lost to an empty store.
class FirstSaveGuard {
 public:
  FirstSaveGuard() = default;
  FirstSaveGuard(std::filesystem::path path, bool keep_aside)
      : path_(std::move(path)), pending_(keep_aside) {}

  // Call right before writing the file. Throws filesystem_error when the file cannot be kept aside; the save
  // must not go ahead then, and the next save tries again.
  void before_save();
  // Where the unusable file was kept, once it has been.
  std::optional<std::filesystem::path> kept_as() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  bool pending_ = false;
  std::optional<std::filesystem::path> kept_;
};

}  // namespace tolvar
