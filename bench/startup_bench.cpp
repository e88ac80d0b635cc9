// Start-up against the number of stored instances: the time from starting tolvar-devhost to its listening
// line, and to its first answer of list_instances with every record, with 100, 1,000 and 10,000 stored
// instances, each with its folder (the new-instance skeleton); medians of --runs rounds, each round starting
// the devhost once per size with the first size turning (--keep leaves the homes for a profiler). Target:
// at 10,000 instances within 2x of 100, both to the listening line and to the first whole instance list.
// Prints the figures and whether the target is met; judges none, exits 1 when a start did not listen or
// its list lacked records. Usage: bench_startup [--runs N] [--counts 100,1000,10000]
#include <cstdio>
#include <memory>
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

// One start of the devhost: the seconds to its listening line, and to its first answer of list_instances
// holding every record (throws SideFailed when it never listens or answers fewer).
std::pair<double, double> start_once(const stdfs::path& home, std::size_t count) {
  std::optional<test::DevhostProcess> host;
  const auto start = bench::Clock::now();
  host.emplace(home);
  const double listened = bench::seconds_since(start);
  const std::string at = "start-up at " + std::to_string(count) + " instances: ";
  if (!host->ready()) throw bench::SideFailed(at + "the devhost never printed its listening line");
  // Timed to the whole answer's arrival: reading it is the client's work (its stop is not start-up either).
  httplib::Client client("127.0.0.1", host->port());
  client.set_read_timeout(120, 0);
  const auto reply = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", host->token()}},
                                 R"({"cmd":"list_instances","args":{}})", "application/json");
  const double answered = bench::seconds_since(start);
  if (!reply || reply->status != 200) throw bench::SideFailed(at + "list_instances got no answer");
  const Json answer = json::parse_strict(reply->body);
  if (answer.value("ok", false) != true || !answer["value"].is_array() || answer["value"].size() != count)
    throw bench::SideFailed(at + "list_instances did not answer the " + std::to_string(count) + " records");
  return {listened, answered};
}

std::vector<int> counts_flag(int argc, char** argv) {
  std::vector<int> counts;
  std::stringstream list(bench::text_flag(argc, argv, "--counts", "100,1000,10000"));
  for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
  return counts;
}

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--runs", "--counts"}, {"--keep"},
                     "bench_startup [--runs N] [--counts A,B,...] [--keep]");
  const bool keep = bench::has_flag(argc, argv, "--keep");
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 3));
  const std::vector<int> counts = counts_flag(argc, argv);
  std::vector<std::unique_ptr<bench::ScratchDir>> homes;
  for (const int count : counts) {
    homes.push_back(
        std::make_unique<bench::ScratchDir>("tolvar-bench-startup-" + std::to_string(count) + "-", keep));
    if (keep) std::printf("data folder of %d instances kept below %s\n", count, homes.back()->path().c_str());
    fill_data_folder(*homes.back(), count);
  }
  // Every round starts the devhost once per size, the first size turning round by round.
  std::vector<std::vector<double>> listed(counts.size());
  std::vector<bench::Side> sides;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    sides.push_back({std::to_string(counts[i]) + " instances", [&, i](int) {
                       const auto [listening, answered] =
                           start_once(*homes[i], static_cast<std::size_t>(counts[i]));
                       listed[i].push_back(answered);
                       return listening;
                     }});
  }
  const auto times = bench::median_rounds(runs, sides);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::printf(
        "start-up at %d instances: %.3f s to the listening line, %.3f s to the instance list (medians of "
        "%d)\n",
        counts[i], times[i].median(), bench::median(listed[i]), runs);
  }
  if (counts.size() >= 2) {
    const double listening = times.back().median() / times.front().median();
    const double list = bench::median(listed.back()) / bench::median(listed.front());
    std::printf(
        "start-up at %d instances against %d: the listening line %.2fx, the instance list %.2fx (target "
        "2x for both, %s)\n",
        counts.back(), counts.front(), listening, list, listening <= 2.0 && list <= 2.0 ? "met" : "missed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
