// bench_content_toggle: an instance with 2,000 recorded mods, each with its file in mods/. Times, through the
// devhost's loopback transport as the pages call it (POST /__tolvar/invoke with its token, one keep-alive
// connection): list_installed_mods, 1,000 items turned off with one set_mods_enabled call (turned back on,
// untimed, between rounds), and the per-item path: set_mod_enabled called for a sample of items, extrapolated
// to 1,000 calls; medians. After every change it checks that each file moved into or out of mods/.disabled
// and that the record's flag changed, and the other items stayed as they were. Prints the figures and the
// target (1,000 turned off in 1 s or less); judges no figure, exits 1 when a change did not happen.
//
//   bench_content_toggle [--records N] [--sample N] [--list-runs N] [--rounds N]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "devhost_server.hpp"
#include "harness/bench_harness.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/sandbox.hpp"
#include "util/thread_pool.hpp"

namespace {

using namespace tolvar;
namespace stdfs = std::filesystem;

// The devhost's transport over the test app's state, on a thread of its own, and one caller of it.
class Devhost {
 public:
  explicit Devhost(AppState& state)
      : dispatcher_(command_table(), &state, ThreadPool::shared()),
        server_(dispatcher_, events_, DevhostServer::make_token()) {
    const int port = server_.bind(0);
    if (port <= 0) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
      std::exit(2);
    }
    thread_ = std::thread([this] { server_.run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_read_timeout(120, 0);
    headers_ = {{"X-Tolvar-Token", server_.token()}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  }
  ~Devhost() {
    client_.reset();
    server_.stop();
    thread_.join();
  }

  // One command as the pages send it; answers the envelope's value and its size; exits on a failed call.
  Json call(const std::string& name, const Json& args, std::size_t* size = nullptr) {
    const auto res =
        client_->Post("/__tolvar/invoke", headers_, json::dump_compact(Json{{"cmd", name}, {"args", args}}),
                      "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "%s: no answer from the devhost (%d)\n", name.c_str(), res ? res->status : -1);
      std::exit(2);
    }
    Json envelope = json::parse_strict(res->body);
    if (envelope["ok"] != true) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), res->body.c_str());
      std::exit(2);
    }
    if (size) *size = res->body.size();
    return std::move(envelope["value"]);
  }

 private:
  EventBroadcaster events_;
  Dispatcher dispatcher_;
  DevhostServer server_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  httplib::Headers headers_;
};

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

// How many items are not as expected: the first `off` of `mods` turned off (record flag false, file in
// mods/.disabled and not in mods/), every other one on.
int misplaced(const instance::MinecraftInstance& inst, const std::vector<mods::InstalledMod>& mods, int off) {
  const stdfs::path on_dir = stdfs::path(inst.game_dir) / "mods";
  const stdfs::path off_dir =
      mods::disabled_content_folder(inst.game_dir, content::ProjectType::mod, std::nullopt);
  std::map<std::string, bool> flags;
  for (const auto& m : mods::load_installed_mods(inst)) flags[m.id] = m.enabled;
  int wrong = 0;
  for (int n = 0; n < static_cast<int>(mods.size()); ++n) {
    const bool enabled = n >= off;
    const auto& file = mods[n].file_name;
    const auto flag = flags.find(mods[n].id);
    if (flag == flags.end() || flag->second != enabled || stdfs::exists(on_dir / file) != enabled ||
        stdfs::exists(off_dir / file) == enabled) {
      if (wrong++ == 0)
        std::fprintf(stderr, "%s is not %s as it should be\n", file.c_str(), enabled ? "on" : "off");
    }
  }
  return wrong;
}

// Whether a set_mods_enabled answer holds no error.
bool all_done(const Json& outcomes) {
  for (const auto& o : outcomes)
    if (!o["error"].is_null()) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--records", "--sample", "--list-runs", "--rounds"}, {},
                     "bench_content_toggle [--records N] [--sample N] [--list-runs N] [--rounds N]");
  const int records = std::max(2, bench::int_flag(argc, argv, "--records", 2000));
  int sample = std::max(1, bench::int_flag(argc, argv, "--sample", 50));
  const int list_runs = std::max(1, bench::int_flag(argc, argv, "--list-runs", 5));
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 5));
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
  Devhost devhost(*app.state);
  int wrong = 0;

  const Json on_instance = {{"instanceId", inst.id}};
  std::size_t answer_bytes = 0;
  const double list = bench::median_of(list_runs, [&] {
    if (devhost.call("list_installed_mods", on_instance, &answer_bytes).size() != mods.size()) ++wrong;
  });
  std::printf("list_installed_mods, %d records (%ju KiB file, %zu KiB answer): %.1f ms (median of %d)\n",
              records, static_cast<std::uintmax_t>(size / 1024), answer_bytes / 1024, list * 1e3, list_runs);

  // The per-item path: one call per item, each reading and writing the whole record file.
  const auto one_by_one = [&](bool enabled) {
    for (int n = 0; n < sample; ++n)
      devhost.call("set_mod_enabled", {{"instanceId", inst.id}, {"modId", mods[n].id}, {"enabled", enabled}});
  };
  const double per_item = bench::time_of([&] { one_by_one(false); }) / sample;
  wrong += misplaced(inst, mods, sample);
  one_by_one(true);
  wrong += misplaced(inst, mods, 0);
  std::printf("set_mod_enabled, one call per item at %d records: %.2f ms per item, %.2f s for %d items\n",
              records, per_item * 1e3, per_item * half, half);

  const auto changes = [&](bool enabled) {
    Json list = Json::array();
    for (int n = 0; n < half; ++n) list.push_back({{"mod_id", mods[n].id}, {"enabled", enabled}});
    return Json{{"instanceId", inst.id}, {"changes", std::move(list)}};
  };
  const Json off = changes(false);
  const Json on = changes(true);
  std::vector<double> bulk;
  for (int round = 0; round < rounds; ++round) {
    Json outcomes;
    bulk.push_back(bench::time_of([&] { outcomes = devhost.call("set_mods_enabled", off); }));
    if (!all_done(outcomes)) ++wrong;
    wrong += misplaced(inst, mods, half);
    if (!all_done(devhost.call("set_mods_enabled", on))) ++wrong;
    wrong += misplaced(inst, mods, 0);
  }
  const double median = bench::median(bulk);
  std::printf(
      "%d of %d items turned off in %.3f s (one set_mods_enabled call, median of %d; target 1 s, %s; %.1fx "
      "faster "
      "than one call per item)\n",
      half, records, median, rounds, median <= 1.0 ? "met" : "missed", per_item * half / median);
  if (wrong) std::printf("%d item(s) not moved or not recorded as asked\n", wrong);
  return wrong ? 1 : 0;
}
