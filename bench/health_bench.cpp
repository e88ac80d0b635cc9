// Health figures against a loopback Modrinth that adds 50 ms to every reply, each beside its floor: the
// same requests (those ours made, each once) through `curl --parallel --parallel-max 6`, the client's six
// permits, its process start taken off; alternating rounds (--rounds, 3), medians. (1) check_instance_health
// over a Fabric instance with 200 recorded mods, 60 of them with a newer version (target within 1.3x of the
// floor); every run's report must hold the update row "60 mods outdated.". (2) The performance preview of
// a Quilt instance (six presets; target within 1.5x) and of a Fabric instance (seven presets; printed only);
// every run must offer every preset. Prints the figures and whether each target is met; judges no figure,
// exits 1 when a side's result is wrong.
// Usage: bench_health [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_state.hpp"
#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
#include "services/health/health_checks.hpp"
#include "services/health/performance.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/fake_modrinth_catalog.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace tolvar;
namespace stdfs = std::filesystem;
constexpr auto kDelay = std::chrono::milliseconds(50);
constexpr int kMods = 200;
constexpr int kOutdated = 60;

instance::MinecraftInstance make_instance(test::TestApp& app, instance::LoaderKind loader,
                                          const std::string& id) {
  instance::MinecraftInstance inst;
  inst.id = id;
  inst.name = id;
  inst.minecraft_version = "1.21.1";
  inst.loader = loader;
  inst.loader_version = "1.0";
  inst.game_dir = (app.home / id).string();
  stdfs::create_directories(stdfs::path(inst.game_dir) / "mods");
  instance::upsert_instance(*app.state->instance_store, inst);
  return inst;
}

// The floor of a run of ours: the distinct requests it made to the fake Modrinth, fetched by curl with six
// at a time into a fresh folder, every answer checked to be there.
class CurlFloor {
 public:
  CurlFloor(test::FakeModrinthCatalog& modrinth, const stdfs::path& scratch, std::string name)
      : scratch_(scratch), name_(std::move(name)) {
    std::set<std::string> targets;
    for (const auto& request : modrinth.api().requests()) targets.insert(request.target);
    asked_ = modrinth.api().requests().size();
    for (const auto& target : targets)
      files_.push_back({modrinth.origin() + target, "answer-" + std::to_string(files_.size()), {}, {}});
  }
  std::size_t distinct() const { return files_.size(); }
  std::size_t asked() const { return asked_; }

  double run(int round) {
    const auto root = scratch_ / (name_ + "-" + std::to_string(round));
    const auto run = bench::run_curl(files_, root, false, 6);
    if (!run.ok) throw bench::SideFailed("curl of " + name_ + "'s requests failed");
    for (const auto& f : files_) {
      std::error_code ec;
      if (stdfs::file_size(root / f.path, ec) == 0 || ec)
        throw bench::SideFailed("curl of " + name_ + "'s requests lacks the answer to " + f.url);
    }
    stdfs::remove_all(root);
    return run.wall;
  }

 private:
  stdfs::path scratch_;
  std::string name_;
  std::vector<bench::CurlFile> files_;
  std::size_t asked_ = 0;
};

// curl's start and end over one local file: what the floor's time holds beside its requests.
double curl_start(const stdfs::path& scratch, int round) {
  const auto root = scratch / ("start-" + std::to_string(round));
  const auto run = bench::run_curl({{"file:///dev/null", "nothing", {}, {}}}, root, false, 6);
  if (!run.ok) throw bench::SideFailed("curl of file:///dev/null failed");
  stdfs::remove_all(root);
  return run.wall;
}

// Ours and the floor in alternating rounds (the floor's requests recorded from a first, untimed run of
// ours); answers their medians, the floor's with curl's start taken off.
std::pair<double, double> against_floor(int rounds, test::FakeModrinthCatalog& modrinth,
                                        const stdfs::path& scratch, const std::string& name,
                                        const std::function<void()>& ours, std::size_t& asked,
                                        std::size_t& distinct) {
  modrinth.api().clear_log();
  ours();
  CurlFloor floor(modrinth, scratch, name);
  asked = floor.asked();
  distinct = floor.distinct();
  const auto times =
      bench::median_rounds(rounds,
                           {{"ours", [&](int) { return bench::time_of(ours); }},
                            {"curl -P6", [&](int round) { return floor.run(round); }},
                            {"curl start", [&](int round) { return curl_start(scratch, round); }}},
                           true);
  return {times[0].median(), std::max(times[1].median() - times[2].median(), 1e-6)};
}

bool health_check(test::FakeModrinthCatalog& modrinth, test::TestApp& app, const stdfs::path& scratch,
                  int rounds) {
  auto inst = make_instance(app, instance::LoaderKind::fabric, "two-hundred");
  std::vector<mods::InstalledMod> mods;
  for (int i = 0; i < kMods; ++i) {
    const std::string n = std::to_string(i);
    modrinth.add_project("P" + n, "mod-" + n, "Mod " + n);
    modrinth.add_version({"V" + n, "P" + n, "1.0", {"fabric"}, {"1.21.1"}, "mod-" + n + ".jar", "jar " + n});
    if (i < kOutdated) {
      test::CatalogVersion newer;
      newer.id = "W" + n;
      newer.project_id = "P" + n;
      newer.version_number = "2.0";
      newer.loaders = {"fabric"};
      newer.game_versions = {"1.21.1"};
      newer.file_name = "mod-" + n + "-2.jar";
      newer.file_content = "jar 2 " + n;
      newer.date_published = "2024-06-01T00:00:00Z";
      modrinth.add_version(newer);
    }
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
  const std::string outdated = std::to_string(kOutdated) + " mods outdated.";
  std::size_t rows = 0, asked = 0, distinct = 0;
  const auto [ours, floor] = against_floor(
      rounds, modrinth, scratch, "health",
      [&] {
        const auto report = health::run_health_checks(app.state->health, inst, std::nullopt, layers);
        const auto row = std::find_if(report.items.begin(), report.items.end(),
                                      [](const auto& item) { return item.id == health::kOutdatedCheck; });
        if (row == report.items.end() || row->status != health::HealthStatus::warning ||
            row->detail != outdated)
          throw bench::SideFailed("the health report lacks the update row \"" + outdated + "\"");
        rows = report.items.size();
      },
      asked, distinct);
  const bool ok = ours <= floor * 1.3;
  std::printf(
      "health over %d mods: %.3f s against curl -P6 of its %zu requests %.3f s: %.2fx (target 1.3x, %s); %zu "
      "rows, \"%s\" (%zu requests made, %zu distinct)\n",
      kMods, ours, distinct, floor, ours / floor, ok ? "met" : "missed", rows, outdated.c_str(), asked,
      distinct);
  return ok;
}

bool preview(test::FakeModrinthCatalog& modrinth, test::TestApp& app, const stdfs::path& scratch,
             int rounds) {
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
  bool ok = true;
  for (auto [loader, name, presets, judged] :
       {std::tuple{instance::LoaderKind::quilt, "quilt", 6u, true},
        std::tuple{instance::LoaderKind::fabric, "fabric", 7u, false}}) {
    auto inst = make_instance(app, loader, std::string("preview-") + name);
    std::size_t items = 0, asked = 0, distinct = 0;
    // Lookups are never cached between runs: the provider's cache answers only after a failed request.
    const auto [ours, floor] = against_floor(
        rounds, modrinth, scratch, std::string("preview-") + name,
        [&] {
          items = health::build_performance_preview(inst, *app.state->modrinth).size();
          if (items != presets)
            throw bench::SideFailed(std::string("the ") + name + " preview offered " + std::to_string(items) +
                                    " presets, not " + std::to_string(presets));
        },
        asked, distinct);
    const bool met = ours <= floor * 1.5;
    if (judged) ok = ok && met;
    std::printf(
        "performance preview, %s (%zu items): %.3f s against curl -P6 of its %zu requests %.3f s: %.2fx %s\n",
        name, items, ours, distinct, floor, ours / floor,
        judged ? (met ? "(target 1.5x, met)" : "(target 1.5x, missed)") : "(no target)");
  }
  return ok;
}

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--rounds", "--runs"}, {}, "bench_health [--rounds N]");
  const int rounds =
      std::max(1, bench::int_flag(argc, argv, "--rounds", bench::int_flag(argc, argv, "--runs", 3)));
  test::FakeModrinthCatalog modrinth;
  Endpoints endpoints;
  endpoints.modrinth = modrinth.origin();
  endpoints.modrinth_cdn = modrinth.file_host();
  test::TestApp app(endpoints);
  const bench::ScratchDir scratch("tolvar-bench-health-");
  app.call("force_network_check");
  // Warm the client's connections before any figure is taken.
  modrinth.add_project("warm", "warm", "warm");
  app.state->modrinth->get_project("warm");
  modrinth.set_delay(kDelay);
  preview(modrinth, app, scratch, rounds);
  health_check(modrinth, app, scratch, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
