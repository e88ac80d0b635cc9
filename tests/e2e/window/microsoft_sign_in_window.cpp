// The whole Microsoft sign-in under Xvfb: the real sign-in window loads a loopback authorization page, which
// redirects with a code; the window catches it and the service finishes the exchange against loopback fakes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "services/accounts/fake_microsoft.hpp"
#include "services/accounts/session_store.hpp"
#include "services/accounts/sign_in.hpp"
#include "sign_in_window_gtk.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar {
namespace {

bool pump_until(const std::function<bool()>& done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!done() && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

class MicrosoftSignInWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  MicrosoftSignInWindow() : app(fake.endpoints()) {
    app.state->sign_in_window = std::make_shared<GtkSignInWindow>(
        [this](GtkWindow* w, WebKitWebView*) {
          title = gtk_window_get_title(w);
          if (!close_on_open) return;
          // The user closes the window once it is up.
          g_timeout_add(
              300,
              [](gpointer p) {
                gtk_window_close(GTK_WINDOW(p));
                return G_SOURCE_REMOVE;
              },
              w);
        },
        [] { return static_cast<GtkWindow*>(nullptr); });
  }

  // Runs the sign-in on a worker thread, as a command task does, while this thread runs the window loop.
  std::future<accounts::AuthSession> sign_in(std::chrono::seconds timeout) {
    auto result = std::async(std::launch::async, [this, timeout] {
      return accounts::login_microsoft(app.state->accounts, test::kClientId, timeout);
    });
    EXPECT_TRUE(pump_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
    pump_until([] { return false; }, 0.2);
    return result;
  }

  test::FakeMicrosoft fake;
  test::TestApp app;
  std::string title;
  bool close_on_open = false;
};

TEST_F(MicrosoftSignInWindow, SignsInThroughTheWindow) {
  const accounts::AuthSession session = sign_in(std::chrono::seconds(30)).get();
  EXPECT_EQ(title, "Sign in with Microsoft");
  EXPECT_EQ(session.session_type, accounts::SessionType::microsoft);
  EXPECT_EQ(session.profile.name, "Notch");
  EXPECT_EQ(accounts::get_active_session(app.state->accounts), session);
  EXPECT_EQ(fake.server.count("/common/oauth2/nativeclient"), 0u) << "the redirect is never loaded";
}

TEST_F(MicrosoftSignInWindow, ClosingTheWindowCancels) {
  // An authorization page that waits for the user.
  fake.server.serve("/consumers/oauth2/v2.0/authorize", "<html><body>Sign in</body></html>", "text/html");
  close_on_open = true;
  try {
    sign_in(std::chrono::seconds(30)).get();
    FAIL() << "sign-in succeeded";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Sign-in was cancelled.");
    EXPECT_EQ(e.technical, "user closed the sign-in window");
  }
  EXPECT_TRUE(list_sessions(*app.state->session_store).empty());
}

TEST_F(MicrosoftSignInWindow, WaitingTooLongTimesOut) {
  fake.server.serve("/consumers/oauth2/v2.0/authorize", "<html><body>Sign in</body></html>", "text/html");
  try {
    sign_in(std::chrono::seconds(1)).get();
    FAIL() << "sign-in succeeded";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Sign-in timed out. Please try again.");
    EXPECT_EQ(e.technical, "interactive login timed out");
  }
}

}  // namespace
}  // namespace tolvar
