// The accounts store: auth.json read once at start-up, held in memory behind a read-write lock and rewritten
// whole (0600, atomically) on every change. Any thread may call; writers hold the write lock across the
// change and the rewrite; `refresh_lock` lets one Microsoft session refresh run at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/accounts/accounts_context.hpp"
#include "services/accounts/auth_session.hpp"
#include "util/sync.hpp"

namespace tolvar::accounts {

// Reads auth.json all or nothing: a missing, unreadable or invalid file gives the empty record. Never writes.
AccountsFile load_accounts(const std::filesystem::path& path);

class SessionStore {
 public:
  // Loads `path`. A file that exists but cannot be used is left untouched and moved aside to a backup name
  // (auth.json.invalid-<time>) right before the first save, so no save replaces it unseen.
  explicit SessionStore(std::filesystem::path path);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A copy of the record, taken under the read lock.
  AccountsFile snapshot() const;

  // Runs `change` on a copy under the write lock; when it answers true the copy is written to the file and
  // becomes the record. A failed write throws and, unless `keep_on_write_failure`, leaves the record as it
  // was.
  void update(const std::function<bool(AccountsFile&)>& change, bool keep_on_write_failure = false);

  std::mutex& refresh_lock() { return refresh_lock_; }

  // Every access and refresh token the record has held since the store was made (removed accounts
  // included), so shared texts can be scrubbed of them. Never written anywhere.
  std::vector<std::string> tokens_seen() const;

 private:
  void persist(const AccountsFile& file);
  void remember_tokens(const AccountsFile& file);  // under the write lock

  std::filesystem::path path_;
  mutable RwLock lock_;
  AccountsFile file_;
  bool preserve_existing_ = false;  // the file on disk could not be read: keep it before the first save
  std::set<std::string> tokens_seen_;
  std::mutex refresh_lock_;
};

// Copies of every stored account in store order; never fails.
std::vector<AuthSession> list_sessions(const SessionStore& store);
// A copy of the active account as stored (no refresh), or none.
std::optional<AuthSession> get_active_session(const SessionStore& store);
std::optional<AuthSession> get_active_session(const AccountsContext& ctx);

// Stores `session` (replacing the account with the same profile id in place, else appending it), makes it the
// active account and rewrites the file.
AuthSession store_and_activate(SessionStore& store, AuthSession session);
// Makes a stored account active; "This account could not be found." for an unknown id.
AuthSession switch_account(SessionStore& store, const std::string& profile_id);
// Clears the active account, keeping every stored account.
void clear_active_account(SessionStore& store);
// Deletes an account (clearing the active one when it was that one) and answers the remaining accounts.
std::vector<AuthSession> remove_account(SessionStore& store, const std::string& profile_id);

}  // namespace tolvar::accounts
