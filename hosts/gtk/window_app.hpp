// The `tolvar` executable's application: start-up in order (context, single instance, window, setup hook),
// the window "main" with the site, window events through the core's policies, hand-overs from later copies
// and the sign-in window. Everything here runs on the main thread unless a method says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/deep_links.hpp"
#include "app/event_bus.hpp"
#include "app/window_policy.hpp"
#include "bridge.hpp"
#include "platform/single_instance.hpp"

namespace tolvar {

class GtkSignInWindow;

// What a test build of the window host sets; the `tolvar` executable passes none.
struct WindowHostOptions {
  std::optional<Endpoints> endpoints;  // unset: the compiled-in addresses
  std::string update_public_key;       // empty: the key built into the program
  // Runs on the main thread once the setup hook has built the state.
  std::function<void(AppState&)> after_setup;
};

class WindowApp : public WindowHost {
 public:
  WindowApp(AppContext context, std::vector<std::string> argv, std::unique_ptr<SingleInstance> instance,
            std::filesystem::path data_dir, WindowHostOptions options = {});
  ~WindowApp() override;

  // Shows the window, runs the setup hook once the loop runs, and returns the exit code when the loop ends.
  int run();

  // WindowHost. apply_memory_level() is safe from any thread.
  void apply_memory_level(MemoryLevel level) override;
  void hide_webview_windows() override;
  void spawn_update_on_exit() override;
  void raise_main_window() override;

  // Ends the main loop; run() then answers `code`. Main thread.
  void quit(int code);

 private:
  void create_main_window();
  // Sets the opening and smallest sizes of "main" so that it, frame included, fits the work area.
  void fit_to_work_area(const WindowConfig& config);
  void watch_window(GtkWindow* window, WebKitWebView* view);
  void run_setup();
  void on_hand_over(const HandOver& hand_over);
  LocalAccessRoots access_roots() const;

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);

  AppContext context_;
  std::vector<std::string> argv_;
  std::unique_ptr<SingleInstance> instance_;
  std::filesystem::path data_dir_;
  WindowHostOptions options_;
  DeepLinks deep_links_;
  std::shared_ptr<EventBus> events_;
  std::shared_ptr<GtkSignInWindow> sign_in_window_;
  std::unique_ptr<AppState> state_;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  GtkWindow* main_window_ = nullptr;
  int open_windows_ = 0;
  int exit_code_ = 0;
};

// The entry point's whole work: answers the process exit code.
int run_window_host(int argc, char** argv, WindowHostOptions options = {});

}  // namespace tolvar
