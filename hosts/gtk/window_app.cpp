/*
 * Starts the program, runs the GTK main loop and ends the process with the loop's exit code.
 * run_window_host() claims the single instance before it touches the data folder or the display,
 * so a copy that hands over needs neither. WindowApp then creates the web context, the bridge and
 * the main window, and builds the application state from inside the running loop, which is why
 * state_ is null at first. Window signals go to the shared minimize and close policies, and jobs
 * from elsewhere enter through post_to_main(). The loop ends through quit() or with the last
 * watched window.
 */
#include "window_app.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/startup.hpp"
#include "app/window_policy.hpp"
#include "app_icon.hpp"
#include "app_schemes.hpp"
#include "base/paths.hpp"
#include "main_loop.hpp"
#include "page_events.hpp"
#include "platform/link_scheme_registration.hpp"
#include "platform/self_install.hpp"
#include "platform/thread_with_stack.hpp"
#include "platform/webview_memory.hpp"
#include "services/updater/updater_service.hpp"
#include "sign_in_window_gtk.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"
#include "view_footprint.hpp"
#include "web_views.hpp"
#include "window_ops.hpp"

namespace tolvar {

namespace {

constexpr std::size_t kContextStack = 8u << 20;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  // Flushed by hand, because _exit() skips the stdio clean-up and buffered output would be lost.
  std::fflush(nullptr);
  // Worker threads may be mid-task; ending here skips waiting for them, as the stores write atomically.
  _exit(kExitFatal);
}

// A relative XDG_CACHE_HOME or HOME is ignored: the value has to begin with a slash. With
// HOME=/home/u and no XDG_CACHE_HOME the result is .cache/<identifier>/webview below /home/u; when
// neither variable is usable the path is empty.
std::filesystem::path webview_cache_dir() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    return std::filesystem::path(cache) / kAppIdentifier / "webview";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".cache" / kAppIdentifier / "webview";
  }
  return {};
}

// A working directory that was deleted or cannot be read gives an empty string instead of an
// exception.
std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

// XDG_ACTIVATION_TOKEN is tried before DESKTOP_STARTUP_ID, and a variable set to an empty string
// counts as unset.
std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

// The work area of the monitor a new window opens on: GTK centres it on the one under the pointer, else the
// primary one. Empty when the display names no monitor.
GdkRectangle opening_work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // A display need not have a primary monitor, so the first one listed is the last resort.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Asks GLib's default log writer whether it would print debug messages of the domain "tolvar", as
// it does with G_MESSAGES_DEBUG=tolvar.
bool debug_log_enabled() {
  return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "tolvar");
}

}  // namespace

// deep_links_ reads the member argv_, since the parameter has been moved from by then. This relies
// on argv_ being declared before deep_links_ in the class, as members are initialised in that
// order.
WindowApp::WindowApp(AppContext context, std::vector<std::string> argv,
                     std::unique_ptr<SingleInstance> instance, std::filesystem::path data_dir,
                     WindowHostOptions options)
    : context_(std::move(context)),
      argv_(std::move(argv)),
      instance_(std::move(instance)),
      data_dir_(std::move(data_dir)),
      options_(std::move(options)),
      deep_links_(argv_),
      events_(std::make_shared<EventBus>(std::make_shared<PageEvents>())) {}

WindowApp::~WindowApp() {
  if (web_context_) g_object_unref(web_context_);
}

// The lambda made in run() calls this anew at each request, so callers get the data folder alone
// until the setup hook has finished and the state's own roots afterwards.
LocalAccessRoots WindowApp::access_roots() const {
  if (state_) return local_access_roots(*state_);
  return LocalAccessRoots{data_dir_, {}};
}

// The web context and the bridge come before create_main_window(), which uses both to make the
// site's view.
int WindowApp::run() {
  auto roots = [this] { return access_roots(); };
  web_context_ = create_app_web_context(data_dir_, webview_cache_dir(), roots);
  bridge_ = std::make_unique<Bridge>(context_, command_table(), roots);
  bridge_->set_process_control(
      [this](int code) { quit(code); },
      [this] { return self_update::restart_into(self_update::running_executable(), argv_); });
  sign_in_window_ = std::make_shared<GtkSignInWindow>(
      [this](GtkWindow* window, WebKitWebView* view) {
        // Listed as not showing the embedded site. watch_window() counts this window too, so
        // destroying the main window alone does not end the loop while a sign-in window is open.
        web_views().add({view, window, "sign-in", false});
        watch_window(window, view);
      },
      [this] { return main_window_; });

  set_default_window_icon();
  prefer_dark_controls();
  create_main_window();
  // The hand-over is copied into the posted job, because the callback's parameter is gone by the
  // time the loop runs it.
  instance_->listen(
      [this](HandOver hand_over) { post_to_main([this, hand_over] { on_hand_over(hand_over); }); });
  // The first iteration of the loop runs the setup hook; pages' calls wait behind it on this thread.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) {
        static_cast<WindowApp*>(data)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // Later copies now find no listener and start afresh.
  instance_.reset();
  return exit_code_;
}

void WindowApp::create_main_window() {
  const WindowConfig& config = context_.main_window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_window_ = GTK_WINDOW(window);
  gtk_window_set_title(main_window_, config.title.c_str());
  gtk_window_set_default_size(main_window_, config.width, config.height);
  gtk_window_set_resizable(main_window_, config.resizable);
  if (config.center) gtk_window_set_position(main_window_, GTK_WIN_POS_CENTER);
  if (!config.decorations) {
    // A client-side frame with an empty title bar: no system title bar, but the shadow and the resize edges
    // stay. The pages draw their own title bar.
    GtkWidget* empty_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Keeps gtk_widget_show_all() below from showing the bar; hidden, it takes up no height.
    gtk_widget_set_no_show_all(empty_bar, TRUE);
    gtk_window_set_titlebar(main_window_, empty_bar);
  }
  // Has to follow the title bar, because this call realizes the window and GTK wants a custom
  // title bar set before that. It also precedes showing the window, so the first visible size
  // already fits.
  fit_to_work_area(config);
  WebKitWebView* view = bridge_->create_site_view(web_context_);
  if (debug_log_enabled()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  }
  apply_lean_view_settings(view);
  paint_first_frame(main_window_, view, kFirstFrameColor);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  track_pointer_presses(GTK_WIDGET(view));
  // Registered before the page starts to load, so lookups by view or label succeed from its first
  // request on.
  web_views().add({view, main_window_, config.label, true});
  watch_window(main_window_, view);

  const std::string start = std::string(kAppOrigin) + start_page_path(config.url);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(main_window_);
}

void WindowApp::fit_to_work_area(const WindowConfig& config) {
  // Realized, the window knows the frame it draws around its inner size (resize edges, shadow); the whole
  // of it has to fit the work area.
  GtkWidget* window = GTK_WIDGET(main_window_);
  gtk_widget_realize(window);
  int frame_width = 0;
  int frame_height = 0;
  if (GdkWindow* outer = gtk_widget_get_window(window)) {
    int inner_width = 0;
    int inner_height = 0;
    gtk_window_get_size(main_window_, &inner_width, &inner_height);
    // With an outer width of 1332 around an inner 1280 the frame takes 52, and a work area 1366
    // wide leaves 1314 for the content. The clamp keeps an outer size smaller than the inner one
    // from giving a negative frame.
    frame_width = std::max(0, gdk_window_get_width(outer) - inner_width);
    frame_height = std::max(0, gdk_window_get_height(outer) - inner_height);
  }
  const GdkRectangle area = opening_work_area(window);
  // A work area without width or height is passed on as 0, while a real one smaller than the frame
  // gives 1, so the two cases stay apart.
  const WindowSize size = fit_window_size(config.width, config.height, config.min_width, config.min_height,
                                          area.width > 0 ? std::max(1, area.width - frame_width) : 0,
                                          area.height > 0 ? std::max(1, area.height - frame_height) : 0);
  if (size.width != config.width || size.height != config.height) {
    log::info("window", "opening at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                            " to fit a work area of " + std::to_string(area.width) + "x" +
                            std::to_string(area.height));
  }
  // Replaces the configured size that create_main_window() set at first.
  gtk_window_set_default_size(main_window_, size.width, size.height);
  GdkGeometry geometry{};
  // The smallest size comes from the fitted result, not from the config: a minimum larger than the
  // opening size would make GTK enlarge the window past it.
  geometry.min_width = size.min_width;
  geometry.min_height = size.min_height;
  gtk_window_set_geometry_hints(main_window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Raises the count that on_destroy() lowers again, and connects the handlers through which the
// window's events reach the page and the policies.
void WindowApp::watch_window(GtkWindow* window, WebKitWebView* view) {
  ++open_windows_;
  // Stored without a reference. on_destroy() uses the pointer just as a key to find the entry to
  // remove, so the view need not be usable by then.
  g_object_set_data(G_OBJECT(window), "tolvar-view", view);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

// Called once from the idle source in run(), when the main window already exists. An exception
// from the setup hook ends the process through fatal(), so the lines after it can count on a
// state.
void WindowApp::run_setup() {
  SetupEnv env;
  env.deep_links = &deep_links_;
  env.register_link_scheme = [this] {
    // at(0) throws on an empty list; create_app_context() puts one scheme there.
    register_link_scheme(context_.deep_link_schemes.at(0), current_executable(),
                         DesktopDirs::from_environment(), app_icon_png());
  };
  env.events = events_;
  env.window_host = this;
  env.flags = &process_flags();
  env.options.data_dir = data_dir_;
  env.options.sign_in_window = sign_in_window_;
  env.options.update_executable = self_update::running_executable();
  env.options.restart_args = argv_;
  if (options_.endpoints) env.options.endpoints = *options_.endpoints;
  env.options.update_public_key = options_.update_public_key;
  try {
    state_ = setup_hook(std::move(env));
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // The bridge gets a plain pointer and state_ stays the owner, so the state must not be replaced
  // while the bridge is in use. bridge_ is declared after state_ and is therefore destroyed first.
  bridge_->set_state(state_.get());
  if (options_.after_setup) options_.after_setup(*state_);
}

void WindowApp::on_hand_over(const HandOver& hand_over) {
  deep_links_.on_hand_over(hand_over.args, *events_);
  // The main window can already be destroyed while a sign-in window keeps the loop running; the
  // links are still handled then.
  if (main_window_) window_bring_forward(main_window_, hand_over.activation_token);
}

void WindowApp::apply_memory_level(MemoryLevel level) {
  post_to_main([this, level] {
    // WebKitGTK has no per-view memory target: the level acts on the web context of the site's views.
    record_webview_memory_level(level);
    apply_context_memory_level(web_context_, level);
  });
}

void WindowApp::raise_main_window() {
  post_to_main([this] {
    // Checked inside the job and not before posting it, as the window can be destroyed in between.
    if (!main_window_) return;
    window_unminimize(main_window_);
    gtk_widget_show(GTK_WIDGET(main_window_));
    window_set_focus(main_window_);
  });
}

void WindowApp::hide_webview_windows() {
  // all() returns a copy, so a handler that changes the list while windows are being hidden does
  // not upset this loop.
  for (const auto& entry : web_views().all()) gtk_widget_hide(GTK_WIDGET(entry.window));
}

// run() reads the code after gtk_main() returns. When the loop ends because the last window was
// destroyed, nothing sets the code here and it keeps its earlier value, 0 by default.
void WindowApp::quit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

// Without a state there is no updater or pool to use, so the loop just ends.
void WindowApp::spawn_update_on_exit() {
  if (!state_) return quit(kExitOk);
  // The install runs on a pool thread, which keeps the window loop free to take the quit job
  // posted afterwards. The job holds its own pointer to the updater.
  state_->pool->submit([this, updater = state_->updater] {
    updater::update_on_exit(*updater);
    post_to_main([this] { quit(kExitOk); });
    // The loop ends the process at once; should it no longer run jobs, end it from here.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    log::warn("updater", "the window loop did not end after the install on exit");
    std::fflush(nullptr);
    _exit(kExitOk);
  });
}

gboolean WindowApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  // The same signal reports maximizing, focus and tiling; the policy is called just when the
  // minimized bit itself changed.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    on_window_minimized_state(process_flags(), *app,
                              (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  }
  return FALSE;
}

gboolean WindowApp::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // Packs both sizes into one 64-bit value that fits a pointer: 1280x800 becomes 1280 * 2^32 + 800
  // = 5497558139680.
  const auto packed =
      static_cast<gintptr>((static_cast<guint64>(width) << 32) | static_cast<guint32>(height));
  // Configure events also arrive when a window is merely moved, so the size is compared with the
  // last one stored on the window. The first event finds nothing stored, reads 0 and is sent.
  if (GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), "tolvar-size")) != static_cast<gsize>(packed)) {
    g_object_set_data(G_OBJECT(widget), "tolvar-size", GSIZE_TO_POINTER(static_cast<gsize>(packed)));
    emit_to_window(GTK_WINDOW(widget), "window://resized", Json{{"width", width}, {"height", height}});
  }
  return FALSE;
}

gboolean WindowApp::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  emit_to_window(GTK_WINDOW(widget), "window://focus-changed", Json{{"focused", event->in != 0}});
  return FALSE;
}

gboolean WindowApp::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  // TRUE stops the close request and the window stays; FALSE lets GTK destroy it, which leads to
  // on_destroy().
  return on_close_requested(process_flags(), *app) == CloseDecision::refuse ? TRUE : FALSE;
}

void WindowApp::on_destroy(GtkWidget* widget, gpointer data) {
  auto* app = static_cast<WindowApp*>(data);
  if (auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(widget), "tolvar-view"))) {
    web_views().remove(view);
  }
  // Clears the pointer so that hand-overs and raise requests still to come find null instead of a
  // destroyed window.
  if (GTK_WINDOW(widget) == app->main_window_) app->main_window_ = nullptr;
  if (--app->open_windows_ == 0) gtk_main_quit();
}

int run_window_host(int argc, char** argv, WindowHostOptions options) {
  // Copied before gtk_init_check() removes the options GTK handles itself, so hand-over, deep
  // links and restart see the full command line.
  std::vector<std::string> args(argv, argv + argc);
  // Read before an update could replace the file.
  self_update::running_executable();

  AppContext context;
  try {
    run_on_thread_with_stack(kContextStack, [&] { context = create_app_context(); });
  } catch (const std::system_error& e) {
    fatal(e.what());
  } catch (const std::exception& e) {
    fatal(std::string("building the application context failed: ") + e.what());
  }

  std::unique_ptr<SingleInstance> instance;
  try {
    instance = SingleInstance::acquire(HandOver{current_dir(), args, activation_token()});
  } catch (const std::exception& e) {
    fatal(std::string("running the application failed: ") + e.what());
  }
  // A running copy has taken over the request, so this one leaves before it creates the data
  // folder or opens the display.
  if (instance->role() == SingleInstance::Role::handed_over) return kExitOk;

  std::filesystem::path data_dir;
  try {
    data_dir = resolve_data_dir();
    // Made private before the web view writes its storage below it.
    fs::create_dirs(data_dir, 0700);
  } catch (const std::exception& e) {
    fatal(std::string("failed to initialize application state: ") + e.what());
  }
  // Unlike gtk_init(), this call returns on failure, so the error can go through fatal() with its
  // exit code.
  if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: cannot open the display");

  WindowApp app(std::move(context), std::move(args), std::move(instance), std::move(data_dir),
                std::move(options));
  const int code = app.run();
  std::fflush(nullptr);
  // Commands and background work may still run on the pool; they are not waited for, and the state they use
  // must outlive them, so the process ends here.
  _exit(code);
}

}  // namespace tolvar
