// Start-up against the number of stored instances: the time from starting tolvar-devhost to its listening
// line, and to its first answer of list_instances with every record, with 100, 1,000 and 10,000 stored
// instances, each with its folder (the new-instance skeleton); medians of --runs starts each (--keep leaves
// the homes for a profiler). Target: start-up (the listening line) at 10,000 instances within 2x of 100; the
// instance list is printed beside it, as the store is read beside the first commands. Prints the figures and
// whether the target is met; judges none. Usage: bench_startup [--runs N] [--counts 100,1000,10000]
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/paths.hpp"
#include "harness/bench_harness.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "support/devhost_process.hpp"

namespace {

using namespace tolvar;
namespace stdfs = std::filesystem;

// A data folder under `home` holding `count` stored instances, each with its skeleton folder.
void fill_data_folder(const stdfs::path& home, int count) {
  const stdfs::path data = home / ".local/share/com.tolvarlauncher.app";
  ensure_data_dirs(data);
  instance::InstanceStore store(instances_file(data), {}, data);
  std::vector<instance::MinecraftInstance> made;
  made.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    instance::MinecraftInstance inst;
    inst.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    inst.name = "Instance " + std::to_string(i);
    inst.minecraft_version = "1.21.1";
    inst.game_dir = (instances_dir(data) / ("Instance " + std::to_string(i))).string();
    inst.memory_mb = 2048;
    inst.created_at = 1700000000 + static_cast<std::uint64_t>(i);
    instance::create_instance_folders(inst.game_dir);
    made.push_back(std::move(inst));
  }
  store.modify([&](std::vector<instance::MinecraftInstance>& list) {
    list = std::move(made);
    return true;
  });
}

struct StartTimes {
  double listening = -1;  // negative: it never listened
  double listed = -1;     // negative: list_instances did not answer every record
};

// The median times from starting the devhost to its listening line and to its first instance list.
StartTimes median_start(const stdfs::path& home, int runs, std::size_t count) {
  std::vector<double> listening;
  std::vector<double> listed;
  for (int run = 0; run < runs; ++run) {
    std::optional<test::DevhostProcess> host;
    const auto start = bench::Clock::now();
    host.emplace(home);
    const double listened = bench::seconds_since(start);
    if (!host->ready()) return {};
    // Timed to the whole answer's arrival: reading it is the client's work (its stop is not start-up either).
    httplib::Client client("127.0.0.1", host->port());
    client.set_read_timeout(120, 0);
    const auto reply = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", host->token()}},
                                   R"({"cmd":"list_instances","args":{}})", "application/json");
    const double answered = bench::seconds_since(start);
    if (!reply || reply->status != 200) return {listened, -1};
    const Json answer = json::parse_strict(reply->body);
    if (answer.value("ok", false) != true || !answer["value"].is_array() || answer["value"].size() != count)
      return {listened, -1};
    listening.push_back(listened);
    listed.push_back(answered);
  }
  return {bench::median(std::move(listening)), bench::median(std::move(listed))};
}

std::vector<int> counts_flag(int argc, char** argv) {
  std::vector<int> counts;
  std::stringstream list(bench::text_flag(argc, argv, "--counts", "100,1000,10000"));
  for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--runs", "--counts"}, {"--keep"},
                     "bench_startup [--runs N] [--counts A,B,...] [--keep]");
  const bool keep = bench::has_flag(argc, argv, "--keep");
  const int runs = bench::int_flag(argc, argv, "--runs", 3);
  const std::vector<int> counts = counts_flag(argc, argv);
  std::vector<StartTimes> times;
  for (const int count : counts) {
    bench::ScratchDir home("tolvar-bench-startup-", keep);
    if (keep) std::printf("data folder of %d instances kept below %s\n", count, home.path().c_str());
    fill_data_folder(home, count);
    const StartTimes took = median_start(home, runs, static_cast<std::size_t>(count));
    if (took.listening < 0) {
      std::printf("start-up at %d instances: the devhost never printed its listening line\n", count);
      return 1;
    }
    if (took.listed < 0) {
      std::printf("start-up at %d instances: list_instances did not answer the %d records\n", count, count);
      return 1;
    }
    std::printf(
        "start-up at %d instances: %.3f s to the listening line, %.3f s to the instance list (median of "
        "%d)\n",
        count, took.listening, took.listed, runs);
    times.push_back(took);
  }
  if (times.size() >= 2) {
    const double ratio = times.back().listening / times.front().listening;
    std::printf("start-up at %d instances against %d: %.2fx (target 2x, %s); the instance list: %.2fx\n",
                counts.back(), counts.front(), ratio, ratio <= 2.0 ? "met" : "missed",
                times.back().listed / times.front().listed);
  }
  return 0;
}
