// The page bridge of the site's views: WebKit script messages with reply carry {id, cmd, args}; a command
// goes to the dispatcher, a "plugin:<area>|<command>" host operation through the grant table; every message
// is answered once with the envelope. Also the navigation policy that keeps those views on the site. Main
// thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "app/local_access.hpp"

namespace tolvar {

struct AppState;

class Bridge {
 public:
  Bridge(const AppContext& context, const CommandTable& commands, std::function<LocalAccessRoots()> roots);
  ~Bridge();

  // Commands answer "state not managed" until the setup hook has built the state.
  void set_state(AppState* state);
  // What the pages' process control calls (HostOperationsEnv).
  void set_process_control(std::function<void(int)> exit_app, std::function<std::string()> restart_app);

  // A new view for the site on `context`, with the bridge's handler and navigation policy installed.
  WebKitWebView* create_site_view(WebKitWebContext* context);

  // Answers one parsed message for a page of `view` (exposed for the transport tests).
  void handle(WebKitWebView* view, const Json& message,
              std::function<void(const std::string& envelope)> reply);

 private:
  const AppContext& context_;
  const CommandTable& commands_;
  std::function<LocalAccessRoots()> roots_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::function<void(int)> exit_app_;
  std::function<std::string()> restart_app_;
};

}  // namespace tolvar
