#include "platform/proc_stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace tolvar {
namespace {

std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint64_t delta(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : now;
}

}  // namespace

std::uint64_t total_memory_mb(const std::filesystem::path& proc_root) {
  auto text = read_small(proc_root / "meminfo");
  if (!text) return 0;
  std::istringstream in(*text);
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemTotal:") return kib >> 10;
  }
  return 0;
}

std::optional<ProcessFigures> ProcessStatsReader::measure(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  const auto dir = root_ / std::to_string(pid);
  auto stat = read_small(dir / "stat");
  auto statm = read_small(dir / "statm");
  if (!stat || !statm) {
    last_.erase(pid);
    return std::nullopt;
  }
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // state is field 3 of the file; utime and stime are fields 14 and 15.
  if (f.size() < 13) return std::nullopt;
  // A zombie or dead process has nothing left to measure.
  if (f[0] == "Z" || f[0] == "X" || f[0] == "x") {
    last_.erase(pid);
    return std::nullopt;
  }
  Counters now;
  try {
    now.process = std::stoull(f[11]) + std::stoull(f[12]);
  } catch (const std::exception& e) {
    log::debug("proc-stats", "unreadable cpu times of process " + std::to_string(pid) + ": " + e.what());
    return std::nullopt;
  }

  if (auto all = read_small(root_ / "stat")) {
    std::istringstream cpu(*all);
    std::string label;
    cpu >> label;
    // user nice system idle iowait irq softirq steal; guest and guest_nice that follow are already counted in
    // user and nice.
    int column = 0;
    for (std::uint64_t v; column < 8 && cpu.peek() != '\n' && cpu >> v; ++column) now.system += v;
  }
  std::istringstream pages(*statm);
  std::uint64_t size = 0, resident = 0;
  pages >> size >> resident;

  auto& before = last_[pid];
  const auto process_delta = delta(now.process, before.process);
  const auto system_delta = delta(now.system, before.system);
  before = now;

  ProcessFigures out;
  out.memory_mb = (resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) >> 20;
  if (system_delta > 0) {
    // The cpu line sums all processors, so one busy processor is 1/N of it.
    const auto cpus = static_cast<float>(std::max(1u, std::thread::hardware_concurrency()));
    out.cpu_percent = static_cast<float>(process_delta) / static_cast<float>(system_delta) * 100.0f * cpus;
  }
  return out;
}

}  // namespace tolvar
