// bench_content_toggle: an instance with 2,000 recorded mods, each with its file in mods/. Times, through the
// command table, list_installed_mods (best of five), 1,000 items turned off with one set_mods_enabled call
// (best of three, turned back on between runs), and the per-item path: set_mod_enabled called for a sample
// of items, extrapolated to 1,000 calls. Prints the figures and the target (1,000 turned off in ≤ 1 s);
// judges none.
//
//   bench_content_toggle [--records N] [--sample N] [--list-runs N]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "harness/bench_harness.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace tolvar;
namespace stdfs = std::filesystem;

// Runs one command as the pages' call does (arguments in, envelope text out); exits on a failed answer.
std::string call(test::TestApp& app, const std::string& name, const Json& args) {
  const CommandBody* body = command_table().find(name);
  if (!body) {
    std::fprintf(stderr, "no command %s\n", name.c_str());
    std::exit(2);
  }
  CallAnswer answer = Dispatcher::run(*body, app.state.get(), name, args);
  if (!answer.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.json.c_str());
    std::exit(2);
  }
  return envelope(answer);
}

mods::InstalledMod record(int n) {
  const std::string i = std::to_string(n);
  mods::InstalledMod mod;
  mod.id = mods::new_record_id();
  mod.project_id = "P" + i;
  mod.version_id = "V" + i;
  mod.name = "Mod number " + i;
  mod.version_number = "1.2." + i;
  mod.loader = "fabric";
  mod.minecraft_version = "1.21.1";
  mod.author = "author-" + i;
  mod.description = "A mod that adds a few blocks, an item or two and a config screen (" + i + ").";
  mod.icon_url = "https://cdn.example/data/P" + i + "/icon.png";
  mod.file_name = "mod-" + i + "-1.2." + i + ".jar";
  mod.installed_at = 1'700'000'000 + n;
  mod.dependencies = {{"P-api", std::nullopt, content::DependencyType::required, "Some API", std::nullopt},
                      {"P-lib", std::nullopt, content::DependencyType::optional, std::nullopt, std::nullopt}};
  mod.sha1 = std::string(40, 'a');
  return mod;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = std::max(2, bench::int_flag(argc, argv, "--records", 2000));
  int sample = std::max(1, bench::int_flag(argc, argv, "--sample", 50));
  const int list_runs = std::max(1, bench::int_flag(argc, argv, "--list-runs", 5));
  const int half = records / 2;
  sample = std::min(sample, half);

  test::TestApp app;
  instance::MinecraftInstance inst;
  inst.id = "toggle";
  inst.name = "toggle";
  inst.minecraft_version = "1.21.1";
  inst.loader = instance::LoaderKind::fabric;
  inst.loader_version = "0.16.0";
  inst.game_dir = (app.home / "toggle").string();
  const stdfs::path mods_dir = stdfs::path(inst.game_dir) / "mods";
  stdfs::create_directories(mods_dir);
  instance::upsert_instance(*app.state->instance_store, inst);

  std::vector<mods::InstalledMod> mods;
  for (int n = 0; n < records; ++n) {
    mods.push_back(record(n));
    test::write_text(mods_dir / mods.back().file_name, "jar " + std::to_string(n));
  }
  mods::save_installed_mods(inst, mods);
  const auto size = stdfs::file_size(mods::installed_mods_path(inst.game_dir));

  const Json on_instance = {{"instanceId", inst.id}};
  std::size_t answer_bytes = 0;
  const double list_best =
      bench::best_of(list_runs, [&] { answer_bytes = call(app, "list_installed_mods", on_instance).size(); });
  std::printf("list_installed_mods, %d records (%ju KiB file, %zu KiB answer): %.1f ms\n", records,
              static_cast<std::uintmax_t>(size / 1024), answer_bytes / 1024, list_best * 1e3);

  // The per-item path: one call per item, each reading and writing the whole record file.
  const double per_item =
      bench::time_of([&] {
        for (int n = 0; n < sample; ++n)
          call(app, "set_mod_enabled", {{"instanceId", inst.id}, {"modId", mods[n].id}, {"enabled", false}});
      }) /
      sample;
  for (int n = 0; n < sample; ++n)
    call(app, "set_mod_enabled", {{"instanceId", inst.id}, {"modId", mods[n].id}, {"enabled", true}});
  std::printf("set_mod_enabled, one call per item at %d records: %.2f ms per item, %.2f s for %d items\n",
              records, per_item * 1e3, per_item * half, half);

  const auto changes = [&](bool enabled) {
    Json list = Json::array();
    for (int n = 0; n < half; ++n) list.push_back({{"mod_id", mods[n].id}, {"enabled", enabled}});
    return Json{{"instanceId", inst.id}, {"changes", std::move(list)}};
  };
  const Json off = changes(false);
  const Json on = changes(true);
  double bulk_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    bulk_best = std::min(bulk_best, bench::time_of([&] { call(app, "set_mods_enabled", off); }));
    call(app, "set_mods_enabled", on);
  }
  std::printf(
      "%d of %d items turned off in %.3f s (one set_mods_enabled call; target 1 s, %s; %.1fx faster "
      "than one call per item)\n",
      half, records, bulk_best, bulk_best <= 1.0 ? "met" : "missed", per_item * half / bulk_best);
  return 0;
}
