// What a player sees in the real WebKitGTK window under Xvfb, driven with real pointer and key events
// (XTest): the home page's Switch instance menu reaches every instance, the Appearance panel shows each theme
// card's name, the home figures follow a game that played and ended, and the native form controls are dark.
// Snapshots go to test-output (player-window-*.png).
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>

#include "app/event_bus.hpp"
#include "app_schemes.hpp"
#include "bridge.hpp"
#include "page_events.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mojang.hpp"
#include "support/sandbox.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"
#include "view_footprint.hpp"
#include "web_view_script.hpp"
#include "web_views.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tolvar {
namespace {

using test::pump_until;
using test::run_js;
using test::save_snapshot;

namespace stdfs = std::filesystem;
using J = nlohmann::json;

const stdfs::path kOutput = stdfs::path(TOLVAR_BINARY_DIR) / "test-output";

// A picture's pixels: the screen as the X server shows it (pop-up menus included), or a saved PNG.
class Picture {
 public:
  static Picture screen() {
    GdkWindow* root = gdk_get_default_root_window();
    return Picture(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
  }
  static Picture file(const stdfs::path& path) {
    return Picture(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
  }
  ~Picture() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  Picture(Picture&& other) noexcept : pixbuf_(std::exchange(other.pixbuf_, nullptr)) {}
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool valid() const { return pixbuf_ != nullptr; }
  // Per thousand pixels of the rectangle, how many are light: every channel at least `floor` (0xc0: white and
  // near it; lower floors count grey marks on a dark ground too).
  int light_share(int x, int y, int w, int h, int floor = 0xc0) const {
    if (!pixbuf_) return -1;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
    long light = 0, total = 0;
    for (int py = std::max(0, y); py < std::min(gdk_pixbuf_get_height(pixbuf_), y + h); ++py) {
      for (int px = std::max(0, x); px < std::min(gdk_pixbuf_get_width(pixbuf_), x + w); ++px) {
        const guchar* c = pixels + py * stride + px * channels;
        ++total;
        light += c[0] >= floor && c[1] >= floor && c[2] >= floor;
      }
    }
    return total ? static_cast<int>(light * 1000 / total) : 0;
  }
  bool save(const stdfs::path& path) const {
    stdfs::create_directories(path.parent_path());
    return pixbuf_ && gdk_pixbuf_save(pixbuf_, path.c_str(), "png", nullptr, nullptr);
  }

 private:
  explicit Picture(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  GdkPixbuf* pixbuf_ = nullptr;
};

// Whether a pop-up window of GTK (a select field's list) is shown.
bool popup_shown() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    shown = shown || (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
                      gtk_widget_get_mapped(GTK_WIDGET(window)));
  }
  g_list_free(windows);
  return shown;
}

// Hides every pop-up window of GTK and lets the pointer go, so a list a failed test left open holds no grab
// over the tests after it.
void close_popups() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP)
      gtk_widget_hide(GTK_WIDGET(w->data));
  }
  g_list_free(windows);
  gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
}

// One window of the site on a data folder of its own, with the bridge and the real command table.
class SiteWindow {
 public:
  SiteWindow(stdfs::path home, int width, int height, Endpoints endpoints = dead_endpoints())
      : home_(std::move(home)) {
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    AppOptions options;
    options.events = std::make_shared<EventBus>(std::make_shared<PageEvents>());
    options.endpoints = std::move(endpoints);
    state_ = build_app_state(std::move(options));
    auto roots = [this] { return LocalAccessRoots{state_->data_dir, {}}; };
    context_ = create_app_web_context(state_->data_dir, home_ / "cache", roots);
    bridge_ = std::make_unique<Bridge>(app_context(), command_table(), roots);
    bridge_->set_state(state_.get());
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Player window");
    gtk_window_set_default_size(window_, width, height);
    gtk_window_move(window_, 0, 0);
    view_ = bridge_->create_site_view(context_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    web_views().add({view_, window_, "main", true});
    gtk_widget_show_all(GTK_WIDGET(window_));
    open("/");
    until("return typeof window.__TOLVAR__ === 'object'");
    focus();
  }
  ~SiteWindow() {
    close_popups();
    web_views().remove(view_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(context_);
  }
  SiteWindow(const SiteWindow&) = delete;
  SiteWindow& operator=(const SiteWindow&) = delete;

  // Nothing leaves the machine: every outside service sits at a closed loopback port.
  static Endpoints dead_endpoints() {
    Endpoints e;
    const std::string dead = "127.0.0.1:" + std::to_string(test::closed_port());
    for (const char* key :
         {"mojang_meta",     "mojang_resources",   "minecraft_services", "session_server", "mojang_api",
          "microsoft_login", "xbox_user_auth",     "xbox_xsts",          "modrinth",       "modrinth_cdn",
          "curseforge",      "fabric_meta",        "quilt_meta",         "forge_files",    "forge_maven",
          "neoforge_maven",  "forgewrapper",       "adoptium",           "mineskin",       "player_heads",
          "paste",           "connectivity_check", "update_feed",        "launcher_site",  "discord_cdn"}) {
      if (!e.set(key, "http://" + dead)) ADD_FAILURE() << "no endpoint " << key;
    }
    e.featured_server = dead;
    return e;
  }

  WebKitWebView* view() const { return view_; }
  const stdfs::path& data_dir() const { return state_->data_dir; }

  J js(const std::string& body) const { return run_js(view_, body); }
  J invoke(const std::string& cmd, const Json& args = Json::object()) const {
    return js("return await window.__TOLVAR__.invoke(" + json::dump_compact(Json(cmd)) + ", " +
              json::dump_compact(args) + ");");
  }
  void open(const std::string& path) {
    webkit_web_view_load_uri(view_, ("tolvar-app://localhost" + path).c_str());
    pump_until([&] { return !webkit_web_view_is_loading(view_); }, 30);
  }
  // Waits until `script` (a function body) answers true.
  bool until(const std::string& script, double seconds = 30) const {
    return pump_until(
        [&] {
          try {
            return js(script) == true;
          } catch (const std::exception&) {
            return false;  // the page is still loading
          }
        },
        seconds);
  }
  void resize(int width, int height) {
    gtk_window_resize(window_, width, height);
    pump_until([&] { return js("return innerWidth") == width && js("return innerHeight") == height; }, 10);
  }

  // Real input at a point of the page (CSS pixels; the view is not scaled).
  void click(double x, double y) {
    pointer_to(x, y);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    settle();
  }
  void pointer_to(double x, double y) {
    const auto [ox, oy] = origin();
    XTestFakeMotionEvent(display(), -1, ox + static_cast<int>(x), oy + static_cast<int>(y), CurrentTime);
    settle();
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display(), sym);
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    settle();
  }
  // The element `target` names: a selector, or a script expression when it starts with "[...".
  static std::string find_expression(const std::string& target) {
    return target.rfind("[...", 0) == 0 ? target
                                        : "document.querySelector(" + json::dump_compact(Json(target)) + ")";
  }
  // Clicks the middle of the element `target` names once it holds still (a card's line that arrives late
  // moves what lies below it); false when there is none.
  bool click_on(const std::string& target) {
    const std::string middle =
        "const el = " + find_expression(target) +
        "; if (!el) return null; el.scrollIntoView({block: 'nearest'});"
        " const b = el.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];";
    J at = js(middle);
    for (int i = 0; i < 20 && at.is_array(); ++i) {
      wait(0.1);
      const J again = js(middle);
      if (again == at) break;
      at = again;
    }
    if (!at.is_array()) return false;
    click(at[0].get<double>(), at[1].get<double>());
    return true;
  }
  // The view's top left corner on the screen.
  std::pair<int, int> origin() const {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_)), &ox, &oy);
    return {ox, oy};
  }
  // Runs the main loop for `seconds`.
  static void wait(double seconds) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
  }
  // Clicks `target` until `shown` (a function body) answers true, at most three times: a control the page
  // draws again (a card built when the pointer reaches it, a page learning it is online) may miss a press.
  bool press(const std::string& target, const std::string& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!until("return !!" + find_expression(target), 10)) return false;
      if (!click_on(target)) return false;
      if (until(shown, 4)) return true;
    }
    return false;
  }
  // Gives the window the keyboard.
  void focus() {
    XSetInputFocus(display(), GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))), RevertToParent,
                   CurrentTime);
    settle();
  }

 private:
  static Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
  static const AppContext& app_context() {
    static AppContext context = create_app_context();
    return context;
  }
  // Lets the events reach the page and the page answer them.
  static void settle() {
    XFlush(display());
    wait(0.06);
  }

  stdfs::path home_;
  std::unique_ptr<AppState> state_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class PlayerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    prefer_dark_controls();
  }
};

// A script expression for the first element matching `selector` whose text is `text`.
std::string by_text(const std::string& selector, const std::string& text) {
  return "[...document.querySelectorAll(" + json::dump_compact(Json(selector)) +
         ")].find((e) => e.textContent.trim() === " + json::dump_compact(Json(text)) + ")";
}

Json instance_request(const std::string& name, const std::string& version = "1.20.1") {
  return {{"request",
           {{"name", name},
            {"minecraft_version", version},
            {"loader", "vanilla"},
            {"loader_version", nullptr},
            {"java_path", nullptr},
            {"existing_game_dir", nullptr}}}};
}

// Modrinth and the connectivity check on one loopback fake that answers everything: the pages are online.
Endpoints online_endpoints(test::FakeHttpServer& fake) {
  fake.on_regex("GET", ".*", [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/generate_204") {
      res.status = 204;
      return;
    }
    res.set_content("[]", "application/json");
  });
  Endpoints e = SiteWindow::dead_endpoints();
  e.modrinth = fake.base();
  e.connectivity_check = fake.base();
  return e;
}

TEST_F(PlayerWindow, NativeControlsAreDark) {
  test::FakeHttpServer online;
  test::TempDir home;
  SiteWindow w(home.path(), 1280, 800, online_endpoints(online));
  w.invoke("login_offline", {{"username", "Steve"}});
  w.invoke("create_instance", instance_request("Dark Room"));
  EXPECT_EQ(w.js("return matchMedia('(prefers-color-scheme: dark)').matches"), true);

  // A select field's list is a GTK menu of its own window, drawn in GTK's dark look.
  w.open("/settings/");
  ASSERT_TRUE(w.press(by_text("nav button", "Java"), "return !!document.querySelector('select')"));
  const J select = w.js(
      "const b = document.querySelector('select').getBoundingClientRect();"
      " return [b.left, b.top, b.width, b.height];");
  ASSERT_TRUE(w.click_on("select"));
  ASSERT_TRUE(pump_until(popup_shown, 10)) << "the select list did not open";
  w.wait(0.5);
  {
    const Picture screen = Picture::screen();
    EXPECT_TRUE(screen.save(kOutput / "player-window-select-list.png"));
    const auto [ox, oy] = w.origin();
    // The list opens over and below the field; its rows lie where the field was and under it.
    const int light = screen.light_share(ox + select[0].get<int>(), oy + select[1].get<int>(),
                                         select[2].get<int>(), select[3].get<int>() + 30);
    EXPECT_LT(light, 150) << "the select list is drawn light (see player-window-select-list.png)";
  }
  // Closed before going on: an open list holds the pointer.
  w.key(XK_Escape);
  ASSERT_TRUE(pump_until([] { return !popup_shown(); }, 10)) << "the select list did not close";

  // A check box of the site (the remove dialog's) is drawn dark until it is ticked.
  w.open("/instances/");
  ASSERT_TRUE(w.until("return !!document.querySelector('button[aria-label=\"More\"]')"));
  const std::string remove = by_text("[role=menuitem]", "Remove");
  ASSERT_TRUE(w.press("button[aria-label=\"More\"]", "return !!" + remove));
  ASSERT_TRUE(w.press(remove, "return !!document.querySelector('[role=dialog] input[type=checkbox]')"));
  w.wait(0.5);
  const J box = w.js(
      "const b = document.querySelector('[role=dialog] input[type=checkbox]')"
      ".getBoundingClientRect(); return [b.left, b.top, b.width, b.height];");
  // The page's own pixels (the screen shows a page's change only a while later).
  const stdfs::path box_shot = kOutput / "player-window-check-box.png";
  ASSERT_TRUE(save_snapshot(w.view(), box_shot));
  EXPECT_LT(Picture::file(box_shot).light_share(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(),
                                                box[3].get<int>()),
            150)
      << "the check box is drawn light (see " << box_shot << ")";
  // The content search shows one clear button: its own.
  w.open("/mods/");
  ASSERT_TRUE(w.until("return !!document.querySelector('input[type=search]')"));
  ASSERT_TRUE(w.press("input[type=search]",
                      "return document.activeElement === document.querySelector('input[type=search]')"));
  w.focus();
  for (KeySym k : {XK_s, XK_o, XK_d}) w.key(k);
  ASSERT_TRUE(w.until("return document.querySelector('input[type=search]').value === 'sod'"));
  ASSERT_TRUE(w.until("return !!document.querySelector('button[aria-label=\"Clear search\"]')"));
  w.wait(0.5);
  const stdfs::path search_shot = kOutput / "player-window-search.png";
  ASSERT_TRUE(save_snapshot(w.view(), search_shot));
  const J field = w.js(
      "const b = document.querySelector('input[type=search]').getBoundingClientRect();"
      " return [b.left, b.top, b.width, b.height];");
  // Between the typed text and the site's clear button (the last 40 pixels) nothing is drawn on the field.
  const int right = field[0].get<int>() + field[2].get<int>();
  EXPECT_EQ(Picture::file(search_shot)
                .light_share(right - 100, field[1].get<int>() + 4, 60, field[3].get<int>() - 8, 0x50),
            0)
      << "a second clear button (see " << search_shot << ")";
}

// The problems of the open Switch instance menu, for the pointer: each item, brought into view as a wheel
// would (scrolling only the boxes that scroll: the menu, the page), lies in the window and is the element
// drawn at its middle (nothing clips or covers it).
const char* kMenuProblems = R"(
  const menu = document.querySelector('[role=menu]');
  if (!menu) return ['no menu'];
  const problems = [];
  const m = menu.getBoundingClientRect();
  if (m.top < 0 || m.bottom > innerHeight || m.left < 0 || m.right > innerWidth)
    problems.push(`the menu reaches out of the window: ${JSON.stringify(m)}`);
  const wheel = (el) => {
    for (let box = el.parentElement; box; box = box.parentElement) {
      if (!['auto', 'scroll'].includes(getComputedStyle(box).overflowY)) continue;
      const r = box.getBoundingClientRect(), b = el.getBoundingClientRect();
      if (b.top < r.top) box.scrollTop -= r.top - b.top;
      else if (b.bottom > r.bottom) box.scrollTop += Math.min(b.bottom - r.bottom, b.top - r.top);
    }
  };
  for (const item of menu.querySelectorAll('[role=menuitem]')) {
    wheel(item);
    const b = item.getBoundingClientRect();
    const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    if (!top || !item.contains(top)) problems.push(`${item.innerText.split('\n')[0]} is hidden`);
  }
  menu.scrollTop = 0;
  return problems;)";

// The focused item for the keyboard: its name when it is an item drawn at its middle and no box that clips
// its content had to be scrolled to show it (the engine scrolls even those to a focused element).
const char* kFocusProblem = R"(
  const item = document.activeElement;
  if (!item || item.getAttribute('role') !== 'menuitem') return `the focus is on ${item?.outerHTML.slice(0, 60)}`;
  const name = item.innerText.split('\n')[0];
  for (let box = item.parentElement; box; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (['hidden', 'clip'].includes(style.overflowY) && box.scrollTop !== 0) return `${name} shows only in a clipped box scrolled by ${box.scrollTop}`;
  }
  const b = item.getBoundingClientRect();
  const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
  return top && item.contains(top) ? name : `${name} is hidden`;)";

std::string shown_instance_is(const std::string& name) {
  return "return document.querySelector('main h2')?.textContent === " + json::dump_compact(Json(name));
}

std::string world_name(int i) {
  return (i < 10 ? "World 0" : "World ") + std::to_string(i);
}

TEST_F(PlayerWindow, SwitchInstanceMenuReachesEveryInstance) {
  for (int count : {4, 50}) {
    test::TempDir home;
    SiteWindow w(home.path(), 1280, 800);
    w.invoke("login_offline", {{"username", "Steve"}});
    for (int i = 1; i <= count; ++i) w.invoke("create_instance", instance_request(world_name(i)));
    const std::string trigger = "button[aria-label=\"Switch instance\"]";
    const std::string all_items =
        "return document.querySelectorAll('[role=menuitem]').length === " + std::to_string(count);
    for (auto [width, height] : {std::pair{1280, 800}, std::pair{900, 600}}) {
      SCOPED_TRACE(std::to_string(count) + " instances at " + std::to_string(width) + "x" +
                   std::to_string(height));
      w.resize(width, height);
      w.open("/");
      ASSERT_TRUE(w.until(shown_instance_is(world_name(1))));

      // The pointer: every item can be scrolled to and pressed; the last one is.
      ASSERT_TRUE(w.press(trigger, all_items));
      w.wait(0.3);
      EXPECT_TRUE(
          save_snapshot(w.view(), kOutput / ("player-window-switch-" + std::to_string(count) + "-" +
                                             std::to_string(width) + "x" + std::to_string(height) + ".png")));
      EXPECT_EQ(w.js(kMenuProblems), J::array());
      const std::string last = by_text("[role=menuitem] span.truncate", world_name(count));
      ASSERT_TRUE(w.press(last, shown_instance_is(world_name(count))));

      // The keyboard: Enter opens the menu, Tab walks every item into view, End and Home jump, Enter chooses.
      w.js("document.querySelector('" + std::string("button[aria-label=\"Switch instance\"]") + "').focus()");
      w.key(XK_Return);
      ASSERT_TRUE(w.until(all_items, 5));
      const auto focused_on = [&](const std::string& name) {
        const std::string check =
            "return (() => {" + std::string(kFocusProblem) + "})() === " + json::dump_compact(Json(name));
        if (w.until(check, 5)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "expected " << name << ", " << w.js(kFocusProblem).dump();
      };
      for (int i = 1; i <= count; ++i) {
        w.key(XK_Tab);
        ASSERT_TRUE(focused_on(world_name(i)));
      }
      w.key(XK_Home);
      EXPECT_TRUE(focused_on(world_name(1)));
      w.key(XK_End);
      EXPECT_TRUE(focused_on(world_name(count)));
      w.key(XK_Up);
      EXPECT_TRUE(focused_on(world_name(count - 1)));
      w.key(XK_Home);
      EXPECT_TRUE(focused_on(world_name(1)));
      w.key(XK_Return);
      EXPECT_TRUE(w.until(shown_instance_is(world_name(1)), 5));
      EXPECT_TRUE(
          w.until("return !document.querySelector('[role=menu]') && document.activeElement === "
                  "document.querySelector('" +
                      std::string("button[aria-label=\"Switch instance\"]") + "')",
                  5))
          << "the focus went back to the trigger";
    }
  }
}

// The problems of the signature theme cards: each card, scrolled into view, holds its preview above its
// label and description, and the label is drawn where it stands.
const char* kThemeCardProblems = R"(
  const problems = [];
  const cards = [...document.querySelectorAll('[aria-label="Signature themes"] [data-theme-id]')];
  if (cards.length < 2) return ['no theme cards'];
  const inside = (a, b) => a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && a.left >= b.left - 1 && a.right <= b.right + 1;
  for (const card of cards) {
    card.scrollIntoView({block: 'nearest'});
    const [preview, label, description] = card.children;
    const c = card.getBoundingClientRect(), p = preview.getBoundingClientRect();
    const l = label.getBoundingClientRect(), d = description.getBoundingClientRect();
    const name = card.dataset.themeId;
    if (!label.textContent.trim()) problems.push(`${name}: no label`);
    if (p.height < 40 || p.bottom > l.top + 1) problems.push(`${name}: the preview is not above the label`);
    if (!inside(l, c) || !inside(d, c)) problems.push(`${name}: the label or description lies outside the card`);
    const top = document.elementFromPoint(l.left + l.width / 2, l.top + l.height / 2);
    if (!top || !label.contains(top)) problems.push(`${name}: the label is not drawn`);
  }
  cards[0].scrollIntoView({block: 'start'});
  return problems;)";

TEST_F(PlayerWindow, ThemeCardsShowTheirNames) {
  test::TempDir home;
  SiteWindow w(home.path(), 1280, 800);
  w.invoke("login_offline", {{"username", "Steve"}});
  for (auto [width, height] : {std::pair{1280, 800}, std::pair{1280, 720}, std::pair{900, 600}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    w.resize(width, height);
    w.open("/settings/");
    ASSERT_TRUE(
        w.press(by_text("nav button", "Appearance"), "return !!document.querySelector('[data-theme-id]')"));
    w.wait(0.3);
    EXPECT_EQ(w.js(kThemeCardProblems), J::array());
    // And by pixel: the labels of the cards in view are drawn light on the card.
    const stdfs::path shot = kOutput / ("player-window-themes-" + size + ".png");
    ASSERT_TRUE(save_snapshot(w.view(), shot));
    const J labels = w.js(R"(
      return [...document.querySelectorAll('[aria-label="Signature themes"] [data-theme-id]')]
        .map((card) => card.children[1].getBoundingClientRect())
        .filter((b) => b.top >= 0 && b.bottom <= innerHeight).map((b) => [b.left, b.top, b.width, b.height]);)");
    ASSERT_FALSE(labels.empty());
    const Picture picture = Picture::file(shot);
    for (const J& b : labels) {
      EXPECT_GT(picture.light_share(b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>()), 20)
          << "no label drawn at " << b.dump() << " (see " << shot << ")";
    }
  }
}

// A release whose client is the stand-in game, with the one library it calls.
Json stand_in_version() {
  return Json::parse(R"({
    "id": "1.20.6", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "test-index", "sha1": "", "size": 0, "url": "x"}, "assets": "test-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-cp", "${classpath}"], "game": ["--username", "${auth_player_name}"]},
    "libraries": [
      {"name": "org.tolvar:greeting:1.0",
       "downloads": {"artifact": {"path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}
    ]
  })");
}

// The hero's figures: the line of facts under the name and the play time.
const char* kHeroFigures = R"(
  const facts = [...document.querySelectorAll('main p')].find((p) => p.textContent.startsWith('Minecraft '));
  const caption = [...document.querySelectorAll('main p')].find((p) => p.textContent === 'Play Time');
  return { facts: facts?.textContent ?? null, playtime: caption?.nextElementSibling?.textContent ?? null };)";

TEST_F(PlayerWindow, HomeFiguresFollowAGameThatPlayedAndEnded) {
  const auto& game = test::stand_in_game();
  if (!game) GTEST_SKIP() << "no JDK to build the stand-in game";
  test::FakeMojang mojang;
  mojang.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  mojang.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  mojang.add_version(stand_in_version());
  mojang.publish_manifest();
  Endpoints endpoints = SiteWindow::dead_endpoints();
  endpoints.mojang_meta = mojang.endpoints().mojang_meta;
  endpoints.mojang_resources = mojang.endpoints().mojang_resources;

  // First the game files and the instance; then, with the launcher closed, 57 seconds of play time stored:
  // a few seconds more read "1m played" where the hero said "Never played".
  test::TempDir home;
  stdfs::path game_dir;
  stdfs::path data_dir;
  {
    SiteWindow w(home.path(), 1280, 800, endpoints);
    w.invoke("login_offline", {{"username", "Steve"}});
    ASSERT_TRUE(w.invoke("ensure_default_java").contains("path"));
    const J created = w.invoke("create_instance", instance_request("Played World", "1.20.6"));
    w.invoke("ensure_instance_installed", {{"instanceId", created["id"]}});
    game_dir = created["game_dir"].get<std::string>();
    data_dir = w.data_dir();
  }
  Json records = json::parse_strict(fs::read_file(data_dir / "instances.json"));
  ASSERT_EQ(records.size(), 1u);
  records[0]["total_playtime_secs"] = 57;
  records[0]["java_args"] = "-Dtolvar.mode=follow";
  test::write_text(data_dir / "instances.json", json::dump_pretty(records));
  test::write_text(game_dir / "say.txt", "playing\n");

  SiteWindow w(home.path(), 1280, 800, endpoints);
  w.open("/");
  ASSERT_TRUE(w.until(shown_instance_is("Played World")));
  const J before = w.js(kHeroFigures);
  EXPECT_EQ(before["playtime"], "Never played") << before.dump();
  EXPECT_EQ(before["facts"].get<std::string>().find("Last played"), std::string::npos) << before.dump();

  // Play, through the pre-launch check; the game plays a few seconds and ends.
  ASSERT_TRUE(w.press(by_text("main button", "Play"),
                      "return !!" + by_text("[role=dialog] button", "Launch") + " || !!" +
                          by_text("[role=dialog] button", "Launch anyway")));
  const std::string launch =
      "[...document.querySelectorAll('[role=dialog] button')].find((b) => !b.disabled && "
      "/^Launch( anyway)?$/.test(b.textContent.trim()))";
  const std::string running =
      "return document.querySelector('[data-testid=run-status]')?.textContent.startsWith('Running')";
  // Pressed once the dialog goes; the launch itself may take a while on a loaded machine.
  ASSERT_TRUE(w.press(launch, "return !(" + launch + ")"));
  ASSERT_TRUE(w.until(running, 60));
  w.wait(3);
  std::ofstream(game_dir / "say.txt", std::ios::app) << "exit\n";
  ASSERT_TRUE(
      w.until("return document.querySelector('[data-testid=run-status]')?.textContent === "
              "'Ready to launch'"));

  // Still on the home page, its figures follow the game that ended.
  J after;
  const bool fresh = pump_until(
      [&] {
        after = w.js(kHeroFigures);
        return after["playtime"] == "1m played" &&
               after["facts"].get<std::string>().find("Last played just now") != std::string::npos;
      },
      15);
  w.click_on("button[aria-label=\"Close console\"]");
  w.wait(0.5);
  EXPECT_TRUE(save_snapshot(w.view(), kOutput / "player-window-home-after-play.png"));
  EXPECT_TRUE(fresh) << after.dump();
}

}  // namespace
}  // namespace tolvar
