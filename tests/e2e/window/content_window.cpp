// The installed-content page in the real WebKitGTK view under Xvfb: an instance with two resource packs (real
// pack files from tests/fixtures, their records and the game's pack order) shows its list and the pack-order
// panel, highest priority first. A snapshot of the view is saved to test-output.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/event_bus.hpp"
#include "app_schemes.hpp"
#include "bridge.hpp"
#include "page_events.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "web_view_script.hpp"
#include "web_views.hpp"

namespace tolvar {
namespace {

using test::pump_until;
using test::run_js;
using test::save_snapshot;

namespace stdfs = std::filesystem;
using J = nlohmann::json;

// Runs a command the way the page does, through the script bridge, and returns its result. Dumping
// cmd as JSON adds the quotes and escapes that make it a valid script literal; the arguments are
// JSON and so can stand in the script as they are.
J invoke(WebKitWebView* view, const std::string& cmd, const Json& args) {
  return run_js(view, "return await window.__TOLVAR__.invoke(" + json::dump_compact(Json(cmd)) + ", " +
                          json::dump_compact(args) + ");");
}

// Builds one entry of tolvar_mods.json. file_name has to equal the name of the zip in
// resourcepacks, since that is what ties the record to the file on disk and to its file/ entry in
// options.txt.
Json pack_record(const std::string& id, const std::string& name, const std::string& file) {
  return Json{{"id", id},
              {"project_id", "project-" + id},
              {"version_id", "version-" + id},
              {"source", "modrinth"},
              {"project_type", "resourcepack"},
              {"name", name},
              {"version_number", "1.0"},
              {"loader", "fabric"},
              {"minecraft_version", "1.20.1"},
              {"author", "Tester"},
              {"description", name},
              {"icon_url", nullptr},
              {"file_name", file},
              {"enabled", true},
              {"installed_at", 1700000000},
              {"dependencies", Json::array()},
              {"sha1", nullptr},
              {"world", nullptr},
              {"from_modpack", false}};
}

TEST(ContentWindow, InstalledPageShowsTheListAndThePackOrder) {
  test::TempDir home;
  // The environment is set before the app state and the web context are built, so that the paths
  // they derive from it fall inside the temporary folder. An inherited XDG_CACHE_HOME would take
  // precedence over HOME, hence the unset.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  AppOptions options;
  options.events = std::make_shared<EventBus>(std::make_shared<PageEvents>());
  // Nothing leaves the machine: the outside services sit at a closed loopback port (the page is offline).
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  options.endpoints.modrinth = dead;
  options.endpoints.connectivity_check = dead;
  std::unique_ptr<AppState> state = build_app_state(std::move(options));
  // Holds state by reference and is handed to both the web context and the bridge, so state has to
  // outlive their use of it.
  auto roots = [&] { return LocalAccessRoots{state->data_dir, {}}; };
  WebKitWebContext* context = create_app_web_context(state->data_dir, home.path() / "cache", roots);
  static AppContext app_context = create_app_context();
  Bridge bridge(app_context, command_table(), roots);
  // The bridge gets its state before any page is loaded, because the page's commands work on that
  // state.
  bridge.set_state(state.get());

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 1280, 800);
  WebKitWebView* view = bridge.create_site_view(context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  web_views().add({view, window, "main", true});
  webkit_web_view_load_uri(view, "tolvar-app://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(window));
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }, 30));
  // The end of loading does not prove that the page's scripts have set up the bridge object, so
  // that is awaited separately before the first invoke.
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return typeof window.__TOLVAR__") == "object"; }, 30));

  // The fixture instance: two packs on disk, their records, and options.txt with a before b.
  invoke(view, "login_offline", {{"username", "Steve"}});
  const J instance = invoke(view, "create_instance",
                            {{"request",
                              {{"name", "Packs"},
                               {"minecraft_version", "1.20.1"},
                               {"loader", "fabric"},
                               {"loader_version", "0.15.11"},
                               {"java_path", nullptr},
                               {"existing_game_dir", nullptr}}}});
  // The command chooses the game folder, so the fixture files are placed under the path it
  // answers.
  const stdfs::path game = instance["game_dir"].get<std::string>();
  const stdfs::path fixtures = stdfs::path(TOLVAR_FIXTURES_DIR) / "content";
  stdfs::create_directories(game / "resourcepacks");
  stdfs::copy_file(fixtures / "pack-a.zip", game / "resourcepacks" / "pack-a.zip");
  stdfs::copy_file(fixtures / "pack-b.zip", game / "resourcepacks" / "pack-b.zip");
  test::write_text(game / "tolvar_mods.json",
                   json::dump_pretty(Json::array({pack_record("a", "Pack A", "pack-a.zip"),
                                                  pack_record("b", "Pack B", "pack-b.zip")})));
  // The game lists packs from lowest to highest priority. With pack-a before pack-b, Pack B ranks
  // first, so the panel must read "1 Pack B", "2 Pack A"; vanilla gets no row.
  test::write_text(game / "options.txt",
                   "lang:en_us\nresourcePacks:[\"vanilla\",\"file/pack-a.zip\",\"file/pack-b.zip\"]\n");

  // Opened after the packs, records and options.txt are in place, so the page finds them on its
  // first read.
  webkit_web_view_load_uri(view, "tolvar-app://localhost/mods/installed/");
  const std::string probe = R"(
    const rows = [...document.querySelectorAll('[data-testid="pack-row"]')].map((r) => r.innerText.replace(/\s+/g, " ").trim());
    const cards = document.querySelectorAll('[data-testid="installed-card"]').length;
    return { rows, cards };)";
  J seen;
  // The result is kept rather than asserted at once, so that the snapshot below is saved even when
  // the list never appears.
  const bool shown = pump_until(
      [&] {
        if (webkit_web_view_is_loading(view)) return false;
        seen = run_js(view, probe);
        return seen["cards"] == 2 && seen["rows"].size() == 2;
      },
      30);
  const stdfs::path shot = stdfs::path(TOLVAR_BINARY_DIR) / "test-output" / "content-window-installed.png";
  EXPECT_TRUE(save_snapshot(view, shot)) << shot;
  ASSERT_TRUE(shown) << seen.dump();
  EXPECT_EQ(seen["rows"], (J{"1 Pack B", "2 Pack A"}));
  EXPECT_EQ(run_js(view, "return document.body.innerText.includes('Resource pack order')"), true);

  // The view leaves the registry before its window is destroyed, so the registry never holds a
  // pointer to a destroyed widget.
  web_views().remove(view);
  gtk_widget_destroy(GTK_WIDGET(window));
  g_object_unref(context);
}

}  // namespace
}  // namespace tolvar
