// Accounts and sign-in commands. Answers carry only each account's kind and profile; tokens never leave.
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/groups.hpp"
#include "services/accounts/offline_profile.hpp"
#include "services/accounts/session_store.hpp"
#include "services/accounts/sign_in.hpp"

namespace tolvar {
namespace {

Json optional_page_json(const std::optional<accounts::AuthSession>& session) {
  return session ? accounts::to_page_json(*session) : Json(nullptr);
}

}  // namespace

void register_auth_commands(CommandTable& table) {
  table.add("login_microsoft", [](AppState& state, const Args&) -> Json {
    return accounts::to_page_json(accounts::login_microsoft(state, accounts::microsoft_client_id(state)));
  });
  table.add("login_offline", [](AppState& state, const Args& args) -> Json {
    const auto username = args.required<std::string>("username");
    return accounts::to_page_json(
        accounts::store_and_activate(*state.session_store, accounts::make_offline_session(username)));
  });
  table.add("get_session", [](AppState& state, const Args&) -> Json {
    return optional_page_json(accounts::get_active_session(state));
  });
  table.add("list_accounts", [](AppState& state, const Args&) -> Json {
    return accounts::to_page_json(accounts::list_sessions(*state.session_store));
  });
  table.add("switch_account", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    return accounts::to_page_json(accounts::switch_account(*state.session_store, profile_id));
  });
  table.add("logout", [](AppState& state, const Args&) -> Json {
    accounts::clear_active_account(*state.session_store);
    return nullptr;
  });
  table.add("remove_account", [](AppState& state, const Args& args) -> Json {
    const auto profile_id = args.required<std::string>("profileId");
    return accounts::to_page_json(accounts::remove_account(*state.session_store, profile_id));
  });
}

}  // namespace tolvar
