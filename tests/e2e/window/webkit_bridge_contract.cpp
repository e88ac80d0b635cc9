// The WebKit transport of the page bridge, end to end under Xvfb: the real site's host library in a site view
// of the window host, commands through the real dispatcher, events from core threads, host operations against
// the grant table, the asset scope, the navigation policy, and the sign-in window against a loopback fake.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <future>

#include "app/event_bus.hpp"
#include "app_schemes.hpp"
#include "bridge.hpp"
#include "main_loop.hpp"
#include "page_events.hpp"
#include "sign_in_window_gtk.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/thread_pool.hpp"
#include "web_view_script.hpp"
#include "web_views.hpp"

namespace tolvar {
namespace {

using test::pump_until;
using test::run_js;

// Page results compare as plain JSON: the engine does not keep the order of object keys.
using J = nlohmann::json;

// Drives the page bridge inside a real WebKit view: script in the page calls commands or listens
// for events, and the tests compare the JSON that comes back. Set-up builds one application state,
// bridge, window and view in static members, and the tests share them, so what one test changes,
// such as an account it adds, is still there for the next. The test thread is also the GTK thread,
// so waiting means pumping the main loop, and work from other threads arrives through that loop.
// The later tests open sign-in windows or extra site windows of their own beside the shared one.
class WebkitBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new test::TempDir();
    // The folders are redirected before GTK starts, because GLib remembers the user's directories
    // once it has looked them up. With XDG_CACHE_HOME unset, the cache falls back to a folder
    // under the temporary HOME.
    setenv("HOME", home->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

    // The same bus goes into the application state and stays in the fixture, so an event a test
    // emits takes the same way to the page as one from the core.
    bus = std::make_shared<EventBus>(std::make_shared<PageEvents>());
    AppOptions options;
    options.events = bus;
    // The connectivity monitor probes at start-up: keep it on loopback.
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
    options.endpoints.modrinth = dead;
    options.endpoints.connectivity_check = dead;
    // Ownership is given up here, so the state lives until the process ends and the raw pointer
    // stays good for later tests.
    state = build_app_state(std::move(options)).release();
    // Captures nothing and reads the static `state` when it is called, so `state` must be set
    // before this is handed out.
    auto roots = [] { return LocalAccessRoots{state->data_dir, {}}; };
    context = create_app_web_context(state->data_dir, home->path() / "cache", roots);
    // A function static is built once, even when set-up runs again for the derived suite, and
    // outlives every use the bridge makes of it during the tests.
    static AppContext app_context = create_app_context();
    bridge = new Bridge(app_context, command_table(), roots);
    bridge->set_state(state);

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1000, 700);
    view = bridge->create_site_view(context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    web_views().add({view, window, "main", true});
    webkit_web_view_load_uri(view, "tolvar-app://localhost/index.html");
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(pump_until([] { return !webkit_web_view_is_loading(view); }));
    // The end of loading alone does not show that the host library is there, so this asks the page
    // itself until the type is "object" and no longer "undefined".
    ASSERT_TRUE(pump_until([] { return run_js(view, "return typeof window.__TOLVAR__") == "object"; }))
        << "the site's host library did not install";
  }

  // Calls a command as the page would and turns a rejection into a value, since run_js throws when
  // a script fails. The name and arguments are spliced in as JSON text, which is also valid
  // script. A success reads {ok: true, value: ...}, a failure {ok: false, error: ...}.
  static J invoke(const std::string& cmd, const Json& args = Json::object()) {
    return run_js(view, "try { return {ok: true, value: await window.__TOLVAR__.invoke(" +
                            json::dump_compact(Json(cmd)) + ", " + json::dump_compact(args) +
                            ")}; } catch (e) { return {ok: false, error: e}; }");
  }

  static inline test::TempDir* home = nullptr;
  static inline std::shared_ptr<EventBus> bus;
  static inline AppState* state = nullptr;
  static inline WebKitWebContext* context = nullptr;
  static inline Bridge* bridge = nullptr;
  static inline GtkWindow* window = nullptr;
  static inline WebKitWebView* view = nullptr;
};

// Expects an empty account list first, so no earlier test on this state may log in.
TEST_F(WebkitBridge, CommandsAnswerWithTheirValueOrTheirRejection) {
  EXPECT_EQ(invoke("list_accounts"), (J{{"ok", true}, {"value", J::array()}}));
  const J session = invoke("login_offline", {{"username", "Steve"}});
  ASSERT_TRUE(session["ok"].get<bool>()) << session.dump();
  EXPECT_EQ(invoke("list_accounts")["value"].size(), 1u);

  EXPECT_EQ(invoke("no_such_command"), (J{{"ok", false}, {"error", "Command no_such_command not found"}}));
  // Without arguments an empty object is sent, so the command is found but its required key is
  // missing. The error is a plain string here.
  const J missing = invoke("login_offline");
  EXPECT_FALSE(missing["ok"].get<bool>());
  EXPECT_NE(missing["error"].get<std::string>().find("missing required key username"), std::string::npos)
      << missing.dump();
}

// Answers come back from pool threads; each reply, and what it holds of the page's JavaScript context, must
// end on the window thread, however the two threads race.
TEST_F(WebkitBridge, ThousandsOfCallsAtOnceAllAnswerAndThePageLives) {
  // All 3000 calls are posted before the script first waits. allSettled waits for each of them
  // even if some reject, so a lost reply shows as a script that does not finish and a rejected one
  // as a lower count.
  const J answers =
      run_js(view,
             "const calls = Array.from({length: 3000}, () => window.__TOLVAR__.invoke('list_accounts'));"
             "const all = await Promise.allSettled(calls);"
             "return {fulfilled: all.filter((a) => a.status === 'fulfilled').length};");
  EXPECT_EQ(answers, (J{{"fulfilled", 3000}}));
  EXPECT_EQ(invoke("list_accounts")["ok"], true);
}

TEST_F(WebkitBridge, CommandErrorsReachApiAsTolvarApiError) {
  const J e = run_js(view,
                     "try { await window.__TOLVAR_API__.auth.loginOffline(''); return 'resolved'; }"
                     " catch (e) { return {name: e.name, message: e.message, technical: e.technical,"
                     " retryable: e.retryable, own: e instanceof Error}; }");
  EXPECT_EQ(e, (J{{"name", "TolvarApiError"},
                  {"message", "Enter a username between 1 and 16 characters."},
                  {"technical", "invalid offline username"},
                  {"retryable", false},
                  {"own", true}}));
  // Had the call resolved, `plain` would be a string, and indexing it below would throw and fail
  // the test.
  const J plain =
      run_js(view,
             "try { await window.__TOLVAR_API__.auth.switchAccount(undefined); return 'resolved'; }"
             " catch (e) { return [e.message, e.technical]; }");
  EXPECT_EQ(plain[0], "Something went wrong.");
}

TEST_F(WebkitBridge, EventsFromCoreThreadsArriveInOrderAndIntact) {
  // Each listen is awaited, so the listeners are in place before the first event is emitted.
  run_js(view,
         "window.__got = []; window.__odd = null;"
         "await window.__TOLVAR__.listen('test://ordered', e => window.__got.push(e.payload));"
         "await window.__TOLVAR__.listen('test://odd \"name\"', e => { window.__odd = e.payload; });"
         // A failing listener inside a run of events stops neither the others nor the later events.
         "await window.__TOLVAR__.listen('test://ordered', e => { if (e.payload.n === 7) throw 'boom'; });"
         "return true;");
  constexpr int kCount = 600;
  // One task emits the whole run, so the sending order is fixed and the page's order can be
  // checked against it.
  ThreadPool::shared().submit([] {
    for (int i = 0; i < kCount; ++i) bus->emit("test://ordered", Json{{"n", i}});
  });
  // Text that breaks when spliced into script or HTML unescaped: a U+2028 line separator, a
  // closing script tag, quotes, a backslash and a four-byte character. The event name carries
  // quotes for the same reason.
  const J odd = {{"text", "a\u2028b</script><!-- \"'\\ \xF0\x9F\x98\x80"}, {"bytes", {137, 80, 78}}};
  // The dump and parse rebuild the value as the Json type that emit is given elsewhere. This event
  // comes from a second thread, so its place among the ordered ones is not checked.
  std::thread([&] { bus->emit("test://odd \"name\"", Json::parse(odd.dump())); }).join();
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return window.__got.length") == kCount; }));
  const J got = run_js(view, "return window.__got.map(p => p.n)");
  // With the length already equal to kCount, comparing each index catches a lost, doubled or
  // swapped event.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return window.__odd") == odd; }));
}

TEST_F(WebkitBridge, HostOperationsFollowTheGrantTable) {
  struct Case {
    std::string op;
    Json args;
    J expected;
  };
  // A granted operation answers with its value; any other is refused with its own name and "not
  // allowed". The grant is per operation: reading is_maximized is allowed while maximize is not.
  const Case cases[] = {
      {"plugin:app|version", Json::object(), {{"ok", true}, {"value", "0.2.2"}}},
      {"plugin:app|name", Json::object(), {{"ok", true}, {"value", "Tolvar Launcher"}}},
      {"plugin:os|platform", Json::object(), {{"ok", true}, {"value", "linux"}}},
      {"plugin:window|is_maximized", Json::object(), {{"ok", true}, {"value", false}}},
      {"plugin:window|maximize",
       Json::object(),
       {{"ok", false}, {"error", "plugin:window|maximize not allowed"}}},
      {"plugin:window|set_title",
       {{"value", "x"}},
       {{"ok", false}, {"error", "plugin:window|set_title not allowed"}}},
      {"plugin:os|hostname", Json::object(), {{"ok", false}, {"error", "plugin:os|hostname not allowed"}}},
      {"plugin:event|emit",
       {{"event", "launch://exit"}},
       {{"ok", false}, {"error", "plugin:event|emit not allowed"}}},
      {"plugin:process|exit", Json::object(), {{"ok", false}, {"error", "plugin:process|exit not allowed"}}},
      {"plugin:webview|internal_toggle_devtools",
       Json::object(),
       {{"ok", false}, {"error", "plugin:webview|internal_toggle_devtools not allowed"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.op, c.args), c.expected) << c.op;
  // Only the refusal is checked, not its wording: an empty target, a bare path, a file URI and a
  // script URI must each fail.
  for (const std::string target : {"", "/etc", "file:///etc/passwd", "javascript:alert(1)"}) {
    const J answer = invoke("plugin:shell|open", {{"path", target}});
    EXPECT_FALSE(answer["ok"].get<bool>()) << target;
  }
}

TEST_F(WebkitBridge, AssetScopeServesOnlyPicturesOfTheDataFolder) {
  test::write_text(state->data_dir / "instances" / "a" / "screenshots" / "shot one.png", "\x89PNG fake");
  test::write_text(home->path() / "outside" / "secret.png", "secret");
  test::write_text(state->data_dir / "settings-like.json", "{}");
  // Answers status, content type and body. The body is read only on 200, so a refusal gives an
  // empty string there.
  auto fetch = [](const std::filesystem::path& p) {
    return run_js(
        view,
        "const r = await fetch(window.__TOLVAR__.convertFileSrc(" + json::dump_compact(Json(p.string())) +
            ")); return [r.status, r.headers.get('content-type'), r.status === 200 ? await r.text() : ''];");
  };
  // The space in the file name checks that the path survives its trip through a URL. Byte 0x89
  // cannot start a UTF-8 character, so text() turns it into U+FFFD.
  EXPECT_EQ(fetch(state->data_dir / "instances" / "a" / "screenshots" / "shot one.png"),
            (J{200, "image/png", "\uFFFDPNG fake"}));
  // This one has a picture's extension, so its place is what refuses it; the next lies inside the
  // data folder, so it must be refused on other grounds.
  EXPECT_EQ(fetch(home->path() / "outside" / "secret.png")[0], 403);
  EXPECT_EQ(fetch(state->data_dir / "settings-like.json")[0], 403);
  // The path begins with the data folder as text but climbs out through its two "..", so comparing
  // the unresolved prefix would let it through.
  EXPECT_EQ(fetch(state->data_dir / "instances" / ".." / ".." / "outside" / "secret.png")[0], 403);
}

TEST_F(WebkitBridge, PagesCannotLeaveTheSiteOrOpenWindows) {
  run_js(view, "window.open('https://example.com/'); location.href = 'https://example.com/'; return true;");
  // Nothing signals that a navigation was refused, so the loop runs for a full second to let an
  // allowed one show itself.
  pump_until([] { return false; }, 1.0);
  EXPECT_TRUE(is_app_uri(webkit_web_view_get_uri(view))) << webkit_web_view_get_uri(view);
  // Only the fixture's own view may be registered here, so tests that add views must remove them
  // again.
  EXPECT_EQ(web_views().all().size(), 1u);
  EXPECT_EQ(run_js(view, "return typeof window.__TOLVAR__"), "object");

  // Posts straight to the message handler, past the host library. A message without `cmd` still
  // gets a normal reply, so the promise resolves instead of rejecting.
  const J malformed = run_js(view, "return await window.webkit.messageHandlers.tolvar.postMessage({id: 7})");
  EXPECT_EQ(malformed, (J{{"ok", false}, {"error", "malformed bridge message: missing field `cmd`"}}));
}

TEST_F(WebkitBridge, ViewsNotShowingTheSiteAreNotAnswered) {
  WebKitWebView* other = bridge->create_site_view(context);
  // A new widget has a floating reference. This view goes into no container, so the test takes the
  // reference itself and drops it at the end.
  g_object_ref_sink(other);
  std::string reply;
  // No loop runs between this call and the check, so the refusal has to arrive before handle
  // returns.
  bridge->handle(other, Json{{"id", 1}, {"cmd", "list_accounts"}, {"args", Json::object()}},
                 [&](const std::string& text) { reply = text; });
  EXPECT_EQ(reply, R"({"ok":false,"error":"the native bridge answers only pages of the launcher"})");
  g_object_unref(other);
}

// Inherits the shared set-up, which runs once more for this suite and points the static members at
// new objects. `title` and `live` belong to the fixture object, so they start afresh in each test.
class SignInWindowTest : public WebkitBridge {
 protected:
  // Opens the window from a pool thread, as the sign-in service does, while this thread runs the loop.
  SignInOutcome open(const std::string& url, const std::string& prefix, std::chrono::seconds timeout,
                     std::function<void(GtkWindow*)> on_window = {}, std::stop_token stop = {}) {
    GtkSignInWindow window(
        [&](GtkWindow* w, WebKitWebView*) {
          title = gtk_window_get_title(w);
          ++live;
          // The weak reference counts the window out when GTK lets go of it. It holds the address
          // of `live`, so a test waits for zero before the fixture goes away.
          g_object_weak_ref(
              G_OBJECT(w), [](gpointer data, GObject*) { --*static_cast<int*>(data); }, &live);
          if (on_window) on_window(w);
        },
        [] { return WebkitBridge::window; });
    // The call blocks until sign-in ends, while the window needs this thread's main loop, so it
    // runs on another thread. `outcome` is declared after `window`, so its destructor waits for
    // that thread before `window` is destroyed.
    auto outcome = std::async(std::launch::async, [&] { return window.open(url, prefix, timeout, stop); });
    // Polls the future without blocking. The 30 seconds exceed the longest sign-in timeout used
    // below, 20 seconds, so a timeout inside the window is reported first.
    EXPECT_TRUE(pump_until(
        [&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
    // Keeps the loop turning a little longer for clean-up that is still queued when the answer is
    // ready.
    pump_until([] { return false; }, 0.2);
    return outcome.get();
  }
  std::string title;
  int live = 0;  // sign-in windows not yet finalized
};

// Takes the redirect both ways, from a 302 answer and from script in a page. The caught address
// keeps its query, as in /redirect?code=server&state=s for the prefix /redirect, and the request
// count of zero shows it was not fetched.
TEST_F(SignInWindowTest, CatchesTheRedirectWithoutLoadingIt) {
  test::FakeHttpServer idp;
  idp.on("GET", "/authorize", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", idp.url("/redirect?code=server&state=s"));
  });
  idp.serve("/script", "<html><body><script>location.href='/redirect?code=script'</script></body></html>",
            "text/html");
  idp.serve("/redirect", "must not load", "text/plain");

  SignInOutcome a = open(idp.url("/authorize"), idp.url("/redirect"), std::chrono::seconds(20));
  EXPECT_EQ(a.kind, SignInOutcome::Kind::redirected) << a.error;
  EXPECT_EQ(a.url, idp.url("/redirect?code=server&state=s"));
  EXPECT_EQ(title, "Sign in with Microsoft");

  SignInOutcome b = open(idp.url("/script"), idp.url("/redirect"), std::chrono::seconds(20));
  EXPECT_EQ(b.kind, SignInOutcome::Kind::redirected);
  EXPECT_EQ(b.url, idp.url("/redirect?code=script"));
  EXPECT_EQ(idp.count("/redirect"), 0u);
  EXPECT_TRUE(pump_until([&] { return live == 0; }, 5)) << "sign-in windows left open: " << live;
}

TEST_F(SignInWindowTest, ClosingTimingOutAndStoppingEndTheWait) {
  test::FakeHttpServer idp;
  idp.serve("/authorize", "<html><body>Sign in</body></html>", "text/html");
  const auto prefix = idp.url("/redirect");

  SignInOutcome closed = open(idp.url("/authorize"), prefix, std::chrono::seconds(20), [](GtkWindow* w) {
    // Closes the window from the loop after half a second, once, well inside the 20-second limit,
    // so the closing is what ends the wait.
    g_timeout_add(
        500,
        [](gpointer p) {
          gtk_window_close(GTK_WINDOW(p));
          return G_SOURCE_REMOVE;
        },
        w);
  });
  EXPECT_EQ(closed.kind, SignInOutcome::Kind::closed);

  // The page does not redirect and nobody closes the window, so the one-second limit is what is
  // left to end the wait.
  SignInOutcome timed_out = open(idp.url("/authorize"), prefix, std::chrono::seconds(1));
  EXPECT_EQ(timed_out.kind, SignInOutcome::Kind::timed_out);

  std::stop_source stop;
  // The stop is requested as the window is handed over, and comes back as `closed`, the same kind
  // as a user's closing.
  SignInOutcome stopped = open(
      idp.url("/authorize"), prefix, std::chrono::seconds(20), [&](GtkWindow*) { stop.request_stop(); },
      stop.get_token());
  EXPECT_EQ(stopped.kind, SignInOutcome::Kind::closed);
  EXPECT_TRUE(pump_until([&] { return live == 0; }, 5)) << "sign-in windows left open: " << live;
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// A site view on its own context over `data_dir`, shown in a window of its own.
struct SiteWindow {
  SiteWindow(const std::filesystem::path& data_dir, Bridge& bridge) {
    // The lambda keeps its own copy of the path, because the parameter is a reference that may end
    // before the context does.
    context = create_app_web_context(data_dir, data_dir / "cache", [data_dir] {
      return LocalAccessRoots{data_dir, {}};
    });
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view = bridge.create_site_view(context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    web_views().add({view, window, "main", true});
    webkit_web_view_load_uri(view, "tolvar-app://localhost/settings/");
    gtk_widget_show_all(GTK_WIDGET(window));
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    pump_until([&] { return run_js(view, "return typeof window.__TOLVAR__") == "object"; });
  }
  // The view leaves the registry while it is still alive; then destroying the window takes the
  // view with it, and the context is released last.
  ~SiteWindow() {
    web_views().remove(view);
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(context);
  }
  WebKitWebContext* context;
  GtkWindow* window;
  WebKitWebView* view;
};

// True once the storage file holds `key` (the storage process commits its writes some time after them).
bool storage_file_holds(const std::filesystem::path& file, const char* key) {
  if (!std::filesystem::exists(file)) return false;
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM ItemTable WHERE key = ?", -1, &statement, nullptr) ==
        SQLITE_OK) {
      // SQLite does not copy a SQLITE_STATIC key, so the key must stay valid until the statement
      // is finalized. Parameters count from 1.
      sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC);
      found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
  }
  // Comes after the finalize, since a connection with an open statement will not close. Both calls
  // accept null, and a failed open may still leave a handle to close.
  sqlite3_close(db);
  return found;
}

TEST_F(WebkitBridge, BrowserStorageSurvivesANewWebContext) {
  test::TempDir data;
  {
    // The inner scope ends the first window and context before the file is checked, so the second
    // one can get the value only from the shared data folder.
    SiteWindow first(data.path(), *bridge);
    run_js(first.view, "localStorage.setItem('tolvar:themePreset', 'midnight'); return true;");
  }
  // The storage process writes the file after the first context is gone; a loaded machine takes a while.
  const auto stored = data.path() / "webview" / "localstorage" / "tolvar-app_localhost_0.localstorage";
  EXPECT_TRUE(pump_until([&] { return storage_file_holds(stored, "tolvar:themePreset"); }, 20));
  SiteWindow second(data.path(), *bridge);
  EXPECT_EQ(run_js(second.view, "return localStorage.getItem('tolvar:themePreset')"), "midnight");
}

TEST_F(WebkitBridge, TheTitleBarCloseButtonClosesTheWindowThroughItsCloseRequest) {
  test::TempDir data;
  // Made with new and not deleted: the page closes the window itself, and the destructor would
  // destroy it a second time.
  auto* site = new SiteWindow(data.path(), *bridge);
  int requests = 0;
  // Counts the close request, then returns FALSE so that GTK's default handling goes on to destroy
  // the window.
  g_signal_connect(site->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &requests);
  bool destroyed = false;
  g_signal_connect(site->window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  // Sent without a callback, because the view may be gone before the script can answer, which
  // run_js would wait for.
  webkit_web_view_evaluate_javascript(site->view, "window.__TOLVAR__.window.close()", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  EXPECT_TRUE(pump_until([&] { return destroyed; }, 10));
  // Zero would mean the window was destroyed without being asked to close first.
  EXPECT_EQ(requests, 1);
  // Does the rest of SiteWindow's destructor by hand, now that the window is already gone.
  web_views().remove(site->view);
  g_object_unref(site->context);
}

}  // namespace
}  // namespace tolvar
