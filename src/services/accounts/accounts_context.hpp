// What the sign-in and the session reads use: the accounts store, the settings (client id), the sign-in
// window, the endpoints and the event sink. Bound once to the run's own members; every member is borrowed.
#pragma once

#include <memory>

#include "base/endpoints.hpp"
#include "base/event_sink.hpp"
#include "platform/sign_in_window.hpp"
#include "services/settings/settings_store.hpp"

namespace tolvar::accounts {

class SessionStore;

struct AccountsContext {
  const std::shared_ptr<SessionStore>& session_store;  // auth.json
  settings::SettingsStore& settings_store;
  const std::shared_ptr<EventSink>& events;
  const Endpoints& endpoints;
  const std::shared_ptr<SignInWindow>& sign_in_window;  // null where no window can be shown
};

}  // namespace tolvar::accounts
