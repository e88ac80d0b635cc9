// Start-up against the number of stored instances: the time from starting tolvar-devhost to its listening
// line with 100, 1,000 and 10,000 stored instances, each with its folder (the new-instance skeleton), median
// of
// --runs starts each (--keep leaves the homes for a profiler). Target: 10,000 instances within 2x of 100.
// Prints the figures and whether the target is met; judges none. Usage: bench_startup [--runs N] [--counts
// 100,1000,10000]
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// The median time from starting the devhost to its listening line; a negative time when it never listened.
double median_start(const stdfs::path& home, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    std::optional<test::DevhostProcess> host;
    const double took = bench::time_of([&] { host.emplace(home); });  // its stop is not start-up
    if (!host->ready()) return -1;
    times.push_back(took);
  }
  return bench::median(std::move(times));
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
  std::vector<double> times;
  for (const int count : counts) {
    bench::ScratchDir home("tolvar-bench-startup-", keep);
    if (keep) std::printf("data folder of %d instances kept below %s\n", count, home.path().c_str());
    fill_data_folder(home, count);
    const double took = median_start(home, runs);
    if (took < 0) {
      std::printf("start-up at %d instances: the devhost never printed its listening line\n", count);
      return 1;
    }
    std::printf("start-up at %d instances: %.3f s to the listening line (median of %d)\n", count, took, runs);
    times.push_back(took);
  }
  if (times.size() >= 2) {
    const double ratio = times.back() / times.front();
    std::printf("start-up at %d instances against %d: %.2fx (target 2x, %s)\n", counts.back(), counts.front(),
                ratio, ratio <= 2.0 ? "met" : "missed");
  }
  return 0;
}
