// Sign-in and session freshness: the Microsoft sign-in through the sign-in window, the refresh of a Microsoft
// session close to expiry, and the client id in use. Blocking; called from command tasks on the pool.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/accounts/accounts_context.hpp"
#include "services/accounts/auth_session.hpp"

namespace tolvar::accounts {

// How long the sign-in window waits for the user.
inline constexpr std::chrono::seconds kSignInTimeout{600};
// A Microsoft session whose game token expires within this margin is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSeconds = 300;

// The client id compiled into this build (empty when none).
std::string built_in_microsoft_client_id();
// The client id in use: `setting` when it is not blank, else `built_in` when that is not blank, else none.
// Both are trimmed.
std::optional<std::string> choose_microsoft_client_id(const std::optional<std::string>& setting,
                                                      std::string_view built_in);
// The Microsoft client id: the `microsoft_client_id` setting when it is not blank, else the build's own.
std::optional<std::string> microsoft_client_id(const AccountsContext& ctx);

// Runs the whole Microsoft sign-in with "auth://progress" events, stores the account and makes it active.
AuthSession login_microsoft(AccountsContext& ctx, const std::optional<std::string>& client_id,
                            std::chrono::seconds timeout = kSignInTimeout);

// The active account's session, a Microsoft one refreshed and saved first when its game token is missing, has
// no expiry or expires within kRefreshMarginSeconds; none when no account is active. Throws CommandError.
std::optional<AuthSession> ensure_fresh_session(AccountsContext& ctx);
std::optional<AuthSession> ensure_fresh_session(AccountsContext& ctx,
                                                const std::optional<std::string>& client_id);

}  // namespace tolvar::accounts
