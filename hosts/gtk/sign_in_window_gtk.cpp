/*
 * Shows a sign-in page in its own window and blocks the calling thread until the redirect address
 * is reached, the window closes, a stop is requested or the time runs out. open() posts the
 * building of the window to the main loop and waits on a Session that both threads share, which
 * the window's signal handlers settle. It returns the outcome that was settled first and posts a
 * second job to close the window.
 */
#include "sign_in_window_gtk.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "main_loop.hpp"
#include "system_open.hpp"
#include "web_views.hpp"

namespace tolvar {

namespace {

constexpr const char* kTitle = "Sign in with Microsoft";

struct Session {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SignInOutcome> outcome;
  // Set before the session is handed to the main thread and only read afterwards, so it needs no
  // lock.
  std::string redirect_prefix;
  GtkWidget* window = nullptr;  // main thread only

  // The first outcome wins; later ones (the window closing after a redirect) are dropped.
  void settle(SignInOutcome::Kind kind, std::string url = {}, std::string error = {}) {
    std::lock_guard lock(mutex);
    if (outcome) return;
    outcome = SignInOutcome{kind, std::move(url), std::move(error)};
    cv.notify_all();
  }
};

using SessionPtr = std::shared_ptr<Session>;

// Main thread only. It can be posted twice for one session, by the redirect and by open(); the
// pointer is cleared before the destroy, so the second call finds null and does nothing.
void close_window(const SessionPtr& session) {
  if (GtkWidget* window = session->window) {
    session->window = nullptr;
    gtk_widget_destroy(window);
  }
}

// A plain prefix test that also takes a null address. An empty prefix would match every address,
// which is why open() refuses one.
bool is_redirect(const Session& session, const char* uri) {
  return uri && std::string_view(uri).rfind(session.redirect_prefix, 0) == 0;
}

void caught_redirect(const SessionPtr& session, const char* uri) {
  session->settle(SignInOutcome::Kind::redirected, uri);
  // Closed on a later iteration: the view is inside its own signal emission here.
  post_to_main([session] { close_window(session); });
}

gboolean on_sign_in_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  const SessionPtr& session = *static_cast<SessionPtr*>(data);
  const auto [action, uri] = requested_navigation(decision, type);
  // FALSE leaves the decision to WebKit's default handling; TRUE says it was made here.
  if (!uri) return FALSE;
  if (is_redirect(*session, uri)) {
    // The redirect address is never loaded: it carries the authorization code.
    webkit_policy_decision_ignore(decision);
    caught_redirect(session, uri);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // A page never gets a second window here: a web address the user clicked goes to the system's
    // browser, and other requests are dropped.
    if (uri && is_web_address(uri) && webkit_navigation_action_is_user_gesture(action)) open_with_system(uri);
    return TRUE;
  }
  return FALSE;
}

// A server redirect that reached the view without a policy check is caught here, before its page loads.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const SessionPtr& session = *static_cast<SessionPtr*>(data);
  if (event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (is_redirect(*session, uri)) {
    webkit_web_view_stop_loading(view);
    caught_redirect(session, uri);
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  const SessionPtr& session = *static_cast<SessionPtr*>(data);
  session->window = nullptr;
  session->settle(SignInOutcome::Kind::closed);
}

}  // namespace

GtkSignInWindow::GtkSignInWindow(std::function<void(GtkWindow*, WebKitWebView*)> prepare,
                                 std::function<GtkWindow*()> parent)
    : prepare_(std::move(prepare)), parent_(std::move(parent)) {}

SignInOutcome GtkSignInWindow::open(const std::string& authorize_url, const std::string& redirect_prefix,
                                    std::chrono::seconds timeout, std::stop_token stop) {
  // The loop that must build the window would be blocked by the wait below, so a call from the
  // thread that owns it fails at once.
  if (g_main_context_is_owner(g_main_context_default())) {
    return {SignInOutcome::Kind::failed, {}, "the sign-in window cannot wait on the window thread"};
  }
  if (redirect_prefix.empty()) return {SignInOutcome::Kind::failed, {}, "no redirect address"};
  auto session = std::make_shared<Session>();
  session->redirect_prefix = redirect_prefix;

  post_to_main([this, session, authorize_url] {
    if (session->outcome) return;  // stopped or timed out before the window came up
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // The view holds its own reference to the context, so ours can go.
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 680);
    if (GtkWindow* parent = parent_ ? parent_() : nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(window), parent);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    session->window = window;

    // This copy of the shared pointer is freed with the window, so the handlers still have a live
    // session after open() has returned.
    auto* holder = new SessionPtr(session);
    g_object_set_data_full(G_OBJECT(window), "tolvar-sign-in", holder,
                           [](gpointer p) { delete static_cast<SessionPtr*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_sign_in_decide_policy), holder);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), holder);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), holder);
    if (prepare_) prepare_(GTK_WINDOW(window), view);

    webkit_web_view_load_uri(view, authorize_url.c_str());
    gtk_widget_show_all(window);
  });

  // If a stop was already requested, the callback runs right here on this thread. It locks the
  // session's mutex, so it must be set up before the wait takes that lock.
  std::stop_callback on_stop(stop, [session] { session->settle(SignInOutcome::Kind::closed); });
  {
    std::unique_lock lock(session->mutex);
    // The predicate covers an outcome settled before the wait began as well as spurious wake-ups.
    session->cv.wait_for(lock, timeout, [&] { return session->outcome.has_value(); });
  }
  // Takes effect only if nothing was settled, and so guarantees that the outcome read below
  // exists.
  session->settle(SignInOutcome::Kind::timed_out);
  // Jobs run in posting order, so this one comes after the job that builds the window and cannot
  // miss it.
  post_to_main([session] { close_window(session); });
  std::lock_guard lock(session->mutex);
  return *session->outcome;
}

}  // namespace tolvar
