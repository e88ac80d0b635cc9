// The GTK "Sign in with Microsoft" window: its own web view on a throw-away web context with no native
// bridge. open() is called from a pool thread and blocks it; the window itself lives on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <functional>

#include "platform/sign_in_window.hpp"

namespace tolvar {

class GtkSignInWindow : public SignInWindow {
 public:
  // `prepare` is called on the main thread with each new window, before it is shown (the host wires its
  // window events and lists its web view there); `parent` answers the window to centre on, or null.
  GtkSignInWindow(std::function<void(GtkWindow*, WebKitWebView*)> prepare,
                  std::function<GtkWindow*()> parent);

  SignInOutcome open(const std::string& authorize_url, const std::string& redirect_prefix,
                     std::chrono::seconds timeout, std::stop_token stop) override;

 private:
  std::function<void(GtkWindow*, WebKitWebView*)> prepare_;
  std::function<GtkWindow*()> parent_;
};

}  // namespace tolvar
