/*
 * Loads the accounts record and funnels every later change through SessionStore::update, which
 * edits a copy, notes its tokens and has persist rewrite the file. The free functions either read
 * a snapshot or pass update a callback, so looking an account up and changing it happen under one
 * write lock. A load that meets an unusable file leaves a flag behind, and persist acts on it
 * before its first write.
 */
#include "services/accounts/session_store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "services/accounts/accounts_context.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::accounts {
namespace {

struct LoadResult {
  AccountsFile file;
  bool preserve_existing = false;
};

// Read and parse failures don't leave this function: they give an empty record, and the flag tells
// the cases apart. A missing file gives false, while a file that can't be opened or parsed gives
// true.
LoadResult load(const std::filesystem::path& path) {
  std::string text;
  try {
    text = fs::read_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    // A missing file needs no care; anything else present on disk must survive the first save.
    const bool missing = e.code() == std::errc::no_such_file_or_directory;
    log::write(missing ? log::Level::debug : log::Level::warn, "accounts",
               std::string("cannot read the accounts file: ") + e.what());
    return {{}, !missing};
  }
  // The file holds tokens: the log names the place of the fault, never a text from it.
  try {
    return {read_accounts_record(json::parse_strict(text)), false};
  } catch (const JsonError& e) {
    log::warn("accounts", "the accounts file is unusable and is kept aside at the next save: " +
                              e.describe_without_values());
  } catch (const nlohmann::json::exception& e) {
    // Only the numeric id is logged, because the library's own message can quote the input near
    // the fault.
    log::warn("accounts", "the accounts file is unusable and is kept aside at the next save: JSON error " +
                              std::to_string(e.id));
  }
  return {{}, true};
}

std::string backup_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves the unusable file aside under a name no other file has; a missing file is fine.
void move_aside(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link also counts as present and is itself
  // moved.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
  const std::string base = path.filename().string() + ".invalid-" + backup_stamp();
  std::filesystem::path target = path.parent_path() / base;
  // Two backups within the same second share a stamp; the second gets "-2", the next "-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = path.parent_path() / (base + "-" + std::to_string(n));
  }
  // A failed rename throws, which stops persist before it writes over the file.
  std::filesystem::rename(path, target);
}

// The iterator points into `file`, so it is good only until the vector changes; an unknown id
// gives end().
std::vector<AuthSession>::iterator find_account(AccountsFile& file, const std::string& profile_id) {
  return std::find_if(file.accounts.begin(), file.accounts.end(),
                      [&](const AuthSession& s) { return s.profile.id == profile_id; });
}

}  // namespace

AccountsFile load_accounts(const std::filesystem::path& path) {
  return load(path).file;
}

SessionStore::SessionStore(std::filesystem::path path) : path_(std::move(path)) {
  LoadResult loaded = load(path_);
  file_ = std::move(loaded.file);
  preserve_existing_ = loaded.preserve_existing;
  // No lock is taken, as no other thread can hold the store while it is being constructed.
  remember_tokens(file_);
}

// Only adds to the set, so replaced tokens stay known. Empty ones are skipped: an empty string
// would match anywhere in a text being scrubbed.
void SessionStore::remember_tokens(const AccountsFile& file) {
  for (const auto& session : file.accounts) {
    for (const auto* token : {&session.access_token, &session.refresh_token})
      if (*token && !(*token)->empty()) tokens_seen_.insert(**token);
  }
}

std::vector<std::string> SessionStore::tokens_seen() const {
  std::shared_lock lock(lock_);
  return {tokens_seen_.begin(), tokens_seen_.end()};
}

AccountsFile SessionStore::snapshot() const {
  std::shared_lock lock(lock_);
  return file_;
}

// `change` runs with the write lock held and should work on the record it is given, not call back
// into the store. If it throws or answers false, the copy is dropped and neither memory nor file
// changes.
void SessionStore::update(const std::function<bool(AccountsFile&)>& change, bool keep_on_write_failure) {
  std::unique_lock lock(lock_);
  AccountsFile next = file_;
  if (!change(next)) return;
  // Noted before the write, so the tokens are known for scrubbing even if persist throws.
  remember_tokens(next);
  if (keep_on_write_failure) {
    // The two branches differ in order only: here memory changes first and survives a throwing
    // persist, below it changes only once the file is written.
    file_ = next;
    persist(file_);
  } else {
    persist(next);
    file_ = std::move(next);
  }
}

void SessionStore::persist(const AccountsFile& file) {
  if (preserve_existing_) {
    move_aside(path_);
    // Cleared only after the move succeeded; if move_aside throws, the next save tries again.
    preserve_existing_ = false;
  }
  fs::write_atomic(path_, json::dump_pretty(to_stored_json(file)), 0600);
}

std::vector<AuthSession> list_sessions(const SessionStore& store) {
  return store.snapshot().accounts;
}

std::optional<AuthSession> get_active_session(const SessionStore& store) {
  AccountsFile file = store.snapshot();
  if (!file.active_profile_id) return std::nullopt;
  auto it = find_account(file, *file.active_profile_id);
  // An active id that names no stored account counts as no active account.
  if (it == file.accounts.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<AuthSession> get_active_session(const AccountsContext& ctx) {
  return get_active_session(*ctx.session_store);
}

AuthSession store_and_activate(SessionStore& store, AuthSession session) {
  store.update([&](AccountsFile& file) {
    auto it = find_account(file, session.profile.id);
    if (it != file.accounts.end()) {
      *it = session;
    } else {
      // Copied, not moved, because `session` is still read below and returned to the caller.
      file.accounts.push_back(session);
    }
    file.active_profile_id = session.profile.id;
    return true;
  });
  return session;
}

AuthSession switch_account(SessionStore& store, const std::string& profile_id) {
  AuthSession chosen;
  store.update([&](AccountsFile& file) {
    auto it = find_account(file, profile_id);
    // Throwing from inside the callback leaves update before anything is written, so the active
    // account stays as it was.
    if (it == file.accounts.end()) throw not_found_error("This account");
    chosen = *it;
    file.active_profile_id = profile_id;
    return true;
  });
  return chosen;
}

void clear_active_account(SessionStore& store) {
  store.update([](AccountsFile& file) {
    file.active_profile_id.reset();
    return true;
  });
}

std::vector<AuthSession> remove_account(SessionStore& store, const std::string& profile_id) {
  std::vector<AuthSession> remaining;
  store.update([&](AccountsFile& file) {
    auto it = find_account(file, profile_id);
    if (it == file.accounts.end()) {
      // An unknown id is not an error: the list is answered as it stands and the file isn't
      // rewritten.
      remaining = file.accounts;
      return false;
    }
    file.accounts.erase(it);
    if (file.active_profile_id == profile_id) file.active_profile_id.reset();
    remaining = file.accounts;
    return true;
  });
  return remaining;
}

}  // namespace tolvar::accounts
