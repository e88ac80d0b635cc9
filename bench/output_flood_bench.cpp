// A game printing long lines through the real tolvar-devhost: the stand-in game (machine Java 17) prints
// --lines lines of --line-bytes bytes (2,000 of 1 MiB) while one event stream, asked for as the pages ask
// (batch=1), is never read and another reads everything. Reported: the devhost's peak resident size (VmHWM of
// /proc/<pid>/status) against the 300 MB goal, its resident size once the game has ended, the time until the
// game is no longer listed, and the size of the get_instance_log answer. Judges nothing.
// Usage: bench_output_flood [--lines N] [--line-bytes N]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/bench_harness.hpp"
#include "support/devhost_process.hpp"
#include "support/fake_mojang.hpp"
#include "support/stand_in_game.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;
constexpr long kGoalMb = 300;
constexpr const char* kJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// A release whose client is the stand-in game and whose one library is the class it calls.
Json version_file() {
  return Json::parse(R"({
    "id": "1.20.6", "type": "release", "mainClass": "Game", "javaVersion": {"majorVersion": 17},
    "assetIndex": {"id": "flood-index", "sha1": "", "size": 0, "url": "x"}, "assets": "flood-index",
    "downloads": {"client": {"url": "x", "sha1": "", "size": 0}},
    "arguments": {"jvm": ["-cp", "${classpath}"], "game": ["--username", "${auth_player_name}"]},
    "libraries": [{"name": "org.tolvar:greeting:1.0", "downloads": {"artifact": {
      "path": "org/tolvar/greeting/1.0/greeting-1.0.jar", "url": "x", "sha1": "", "size": 0}}}]
  })");
}

double mb(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--lines", "--line-bytes"}, {},
                     "bench_output_flood [--lines N] [--line-bytes N]");
  const int lines = bench::int_flag(argc, argv, "--lines", 2000);
  const int line_bytes = bench::int_flag(argc, argv, "--line-bytes", 1 << 20);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto& game = test::stand_in_game();
  if (!game || !std::filesystem::exists(kJava17)) {
    std::printf("skipped: needs a JDK to build the stand-in game and %s\n", kJava17);
    return 0;
  }
  test::FakeMojang fake;
  fake.set_content("/client/1.20.6.jar", fs::read_file(game->client_jar));
  fake.set_content("/libraries/org/tolvar/greeting/1.0/greeting-1.0.jar", fs::read_file(game->library_jar));
  fake.add_version(version_file());
  fake.publish_manifest();

  const bench::ScratchDir home("tolvar-output-flood-");
  const Endpoints endpoints = fake.endpoints();
  test::DevhostProcess host(home.path(), Json{{"mojang_meta", endpoints.mojang_meta},
                                              {"mojang_resources", endpoints.mojang_resources}});
  if (!host.ready()) {
    std::printf("the devhost did not start\n");
    return 2;
  }
  test::UnreadEventStream stalled(host.port(), host.token());
  host.record_events();
  host.value("login_offline", {{"username", "Bench"}});
  Json instance =
      host.value("create_instance",
                 {{"request", {{"name", "Flood"}, {"minecraft_version", "1.20.6"}, {"loader", "vanilla"}}}});
  const std::string id = instance["id"];
  instance["java_args"] = "-Dtolvar.mode=flood -Dtolvar.lines=" + std::to_string(lines) +
                          " -Dtolvar.line_bytes=" + std::to_string(line_bytes);
  host.value("update_instance", {{"instance", instance}});
  // Installing the version happens before the game starts; the flood's figures start from here.
  const long before_kib = bench::status_value("VmRSS:", host.pid());

  const auto began = bench::Clock::now();
  const Json launched = host.invoke("launch_instance", {{"instanceId", id}});
  if (launched["ok"] != true) {
    std::printf("launch_instance failed: %s\n", launched.dump().c_str());
    return 2;
  }
  bool ended = false;
  for (int step = 0; step < 6000 && !ended; ++step) {  // 10 minutes at most
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = host.event_stream_text().find("event: launch://exit") != std::string::npos;
  }
  const double took = bench::seconds_since(began);
  if (!ended) std::printf("the game did not end within 10 minutes\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long peak_kib = bench::status_value("VmHWM:", host.pid());
  const long after_kib = bench::status_value("VmRSS:", host.pid());
  const Json log = host.value("get_instance_log", {{"instanceId", id}});
  const std::size_t answer_bytes = json::dump_compact(log).size();
  const long answered_peak_kib = bench::status_value("VmHWM:", host.pid());

  std::printf("output flood: %d lines of %d bytes through the devhost, one event stream never read\n", lines,
              line_bytes);
  std::printf("  game ended after        %8.1f s\n", took);
  std::printf("  resident before launch  %8.1f MB\n", mb(before_kib));
  std::printf("  resident after the game %8.1f MB\n", mb(after_kib));
  std::printf("  get_instance_log        %8.1f MB, %zu lines\n",
              static_cast<double>(answer_bytes) / (1 << 20), log.size());
  std::printf("  peak resident (VmHWM)   %8.1f MB (after get_instance_log %.1f MB), goal under %ld MB: %s\n",
              mb(peak_kib), mb(answered_peak_kib), kGoalMb,
              mb(answered_peak_kib) < kGoalMb ? "ok" : "MISSED");
  return 0;
}
