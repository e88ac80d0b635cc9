// Accounts and sign-in commands. Answers carry only each account's kind and profile; tokens never leave.
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/accounts/offline_profile.hpp"
#include "services/accounts/session_store.hpp"
#include "services/accounts/sign_in.hpp"

namespace tolvar {
namespace {

// With no active session the answer is JSON null instead of an account.
Json optional_page_json(const std::optional<accounts::AuthSession>& session) {
  return session ? accounts::to_page_json(*session) : Json(nullptr);
}

}  // namespace

void register_auth_commands(CommandTable& table) {
  table.add("login_microsoft", [](CommandContext& ctx, const Args&) -> Json {
    // The client id is worked out first, as an argument, so a failure there ends the command
    // before the login begins.
    return accounts::to_page_json(
        accounts::login_microsoft(ctx.accounts, accounts::microsoft_client_id(ctx.accounts)));
  });
  table.add("login_offline", [](CommandContext& ctx, const Args& args) -> Json {
    // Read before the session is made, so a call without `username` is rejected and nothing is
    // stored or activated.
    const auto username = args.required<std::string>("username");
    return accounts::to_page_json(
        accounts::store_and_activate(*ctx.session_store, accounts::make_offline_session(username)));
  });
  table.add("get_session", [](CommandContext& ctx, const Args&) -> Json {
    // Takes the whole accounts context, while the list, switch, logout and remove commands pass
    // just the session store.
    return optional_page_json(accounts::get_active_session(ctx.accounts));
  });
  table.add("list_accounts", [](CommandContext& ctx, const Args&) -> Json {
    return accounts::to_page_json(accounts::list_sessions(*ctx.session_store));
  });
  table.add("switch_account", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    return accounts::to_page_json(accounts::switch_account(*ctx.session_store, profile_id));
  });
  table.add("logout", [](CommandContext& ctx, const Args&) -> Json {
    // Logout names no account: it acts on whichever one is active and answers null.
    accounts::clear_active_account(*ctx.session_store);
    return nullptr;
  });
  table.add("remove_account", [](CommandContext& ctx, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    // Unlike logout, the page names the account, and the answer is the removal's return value in
    // page form.
    return accounts::to_page_json(accounts::remove_account(*ctx.session_store, profile_id));
  });
}

}  // namespace tolvar
