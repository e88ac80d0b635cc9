// The separate "Sign in with Microsoft" window: a web view with no native bridge that shows the identity
// provider's pages and catches the redirect back to the launcher. The window host implements it; the sign-in
// service calls open() from a pool thread and blocks until the window reports an outcome.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace tolvar {

struct SignInOutcome {
  enum class Kind {
    redirected,  // navigation reached `redirect_prefix`; `url` holds the whole redirect address
    closed,      // the user closed the window
    timed_out,   // `timeout` passed without a redirect
    failed,      // the window could not be shown; `error` says why
  };
  Kind kind = Kind::failed;
  std::string url;
  std::string error;
};

class SignInWindow {
 public:
  virtual ~SignInWindow() = default;
  // Shows the window at `authorize_url`. A navigation whose address starts with `redirect_prefix` is never
  // loaded: the window closes and answers it. Ends early (closing the window) when `stop` is requested.
  virtual SignInOutcome open(const std::string& authorize_url, const std::string& redirect_prefix,
                             std::chrono::seconds timeout, std::stop_token stop) = 0;
};

}  // namespace tolvar
