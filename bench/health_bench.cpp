// Health figures against a loopback Modrinth that adds 50 ms to every reply. (1) check_instance_health over
// a Fabric instance with 200 recorded mods, against the floor of the Modrinth client's six permits (one
// round trip per six mods: 34 x 50 ms; target within 1.3x). (2) The performance preview of a Quilt instance
// (six presets, twelve requests under the client's six permits: two round trips; target within 1.5x), and of
// a Fabric instance (seven presets need a third round trip; printed only). Prints the figures and whether
// each target is met; judges none. Usage: bench_health [--runs N]
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/app_state.hpp"
#include "harness/bench_harness.hpp"
#include "services/health/health_checks.hpp"
#include "services/health/performance.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace tolvar;
using bench::median_of;
constexpr auto kDelay = std::chrono::milliseconds(50);

instance::MinecraftInstance make_instance(test::TestApp& app, instance::LoaderKind loader,
                                          const std::string& id) {
  instance::MinecraftInstance inst;
  inst.id = id;
  inst.name = id;
  inst.minecraft_version = "1.21.1";
  inst.loader = loader;
  inst.loader_version = "1.0";
  inst.game_dir = (app.home / id).string();
  std::filesystem::create_directories(std::filesystem::path(inst.game_dir) / "mods");
  instance::upsert_instance(*app.state->instance_store, inst);
  return inst;
}

bool health_check(test::FakeModrinthCatalog& modrinth, test::TestApp& app, int runs) {
  auto inst = make_instance(app, instance::LoaderKind::fabric, "two-hundred");
  std::vector<mods::InstalledMod> mods;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    modrinth.add_project("P" + n, "mod-" + n, "Mod " + n);
    modrinth.add_version({"V" + n, "P" + n, "1.0", {"fabric"}, {"1.21.1"}, "mod-" + n + ".jar", "jar " + n});
    mods::InstalledMod mod;
    mod.id = "record-" + n;
    mod.project_id = "P" + n;
    mod.version_id = "V" + n;
    mod.name = "Mod " + n;
    mod.file_name = "mod-" + n + ".jar";
    mod.loader = "fabric";
    mod.minecraft_version = "1.21.1";
    mods.push_back(mod);
  }
  mods::save_installed_mods(inst, mods);
  const auto layers = health::default_health_layers(app.state->health);
  health::HealthReport report;
  const double wall = median_of(
      runs, [&] { report = health::run_health_checks(app.state->health, inst, std::nullopt, layers); });
  const double floor = ((200 + 5) / 6) * std::chrono::duration<double>(kDelay).count();
  const bool ok = wall <= floor * 1.3;
  std::printf(
      "health over 200 mods: %.3f s against the six-permit floor %.3f s (34 x 50 ms): %.2fx (target 1.3x, "
      "%s), %zu rows\n",
      wall, floor, wall / floor, ok ? "met" : "missed", report.items.size());
  return ok;
}

bool preview(test::FakeModrinthCatalog& modrinth, test::TestApp& app, int runs) {
  for (const char* slug : {"sodium", "embeddium", "lithium", "ferrite-core", "modernfix", "immediatelyfast",
                           "entityculling", "dynamic-fps"}) {
    modrinth.add_project(std::string("P-") + slug, slug, slug);
    modrinth.add_version({std::string("V-") + slug,
                          std::string("P-") + slug,
                          "1.0",
                          {"fabric", "quilt"},
                          {"1.21.1"},
                          std::string(slug) + ".jar",
                          "jar"});
  }
  const double round_trip = std::chrono::duration<double>(kDelay).count();
  bool ok = true;
  for (auto [loader, name, trips, judged] : {std::tuple{instance::LoaderKind::quilt, "quilt", 2, true},
                                             std::tuple{instance::LoaderKind::fabric, "fabric", 3, false}}) {
    auto inst = make_instance(app, loader, std::string("preview-") + name);
    std::size_t items = 0;
    // Lookups are never cached between runs: the provider's cache answers only after a failed request.
    const double wall = median_of(
        runs, [&] { items = health::build_performance_preview(inst, *app.state->modrinth).size(); });
    const double bound = trips * round_trip;
    const bool met = wall <= bound * 1.5;
    if (judged) ok = ok && met;
    std::printf("performance preview, %s (%zu items): %.3f s (%d round trips %.3f s, limit %.3f s) %s\n",
                name, items, wall, trips, bound, bound * 1.5,
                judged ? (met ? "met" : "missed") : "(no target)");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 3));
  test::FakeModrinthCatalog modrinth;
  Endpoints endpoints;
  endpoints.modrinth = modrinth.origin();
  endpoints.modrinth_cdn = modrinth.file_host();
  test::TestApp app(endpoints);
  app.call("force_network_check");
  // Warm the client's connections before any figure is taken.
  modrinth.add_project("warm", "warm", "warm");
  app.state->modrinth->get_project("warm");
  modrinth.set_delay(kDelay);
  preview(modrinth, app, runs);
  health_check(modrinth, app, std::max(1, runs / 3));
  return 0;
}
