// bench_evolution: snapshots a generated instance of about 2 GiB (300 incompressible jars, 20,000 small
// configuration files, a 500 MB world, 300 MB of backups) with take_snapshot and with `zip -r -6 -q`, then
// restores it with extract_snapshot_archive and unpacks it with `unzip -q`. Reports each time, the ratios and
// the growth of peak resident memory; exits 1 when snapshot passes 1.3x, restore 1.5x or memory 64 MiB.
// --large adds two cases that must only succeed: over 65,535 entries and over 4 GiB in all (unzip -t checks
// both archives).
//
//   bench_evolution [--dir PATH] [--scale F] [--large] [--keep]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "services/evolution/snapshots.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  stdfs::path dir;
  double scale = 1.0;
  bool large = false;
  bool keep = false;
};

// Writes `size` bytes made by `fill` in 4 MiB pieces, so generating adds nothing to the peak memory measured.
template <typename Fill>
void write_generated(const stdfs::path& p, std::uint64_t size, Fill&& fill) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string piece;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 4u << 20));
    piece.resize(n);
    fill(piece);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

void random_fill(std::string& s, std::mt19937_64& rng) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (; i < s.size(); ++i) s[i] = static_cast<char>(rng());
}

// Region-like bytes: runs of repeated block ids between stretches of noise.
void region_fill(std::string& s, std::mt19937_64& rng) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = std::min<std::size_t>(s.size() - i, 64 + rng() % 4096);
    if (rng() % 3 == 0) {
      for (std::size_t k = 0; k < run; ++k) s[i + k] = static_cast<char>(rng());
    } else {
      std::memset(s.data() + i, static_cast<int>(rng() % 16), run);
    }
    i += run;
  }
}

void generate_instance(const stdfs::path& game, double scale) {
  std::mt19937_64 rng(42);
  auto random = [&](std::string& s) { random_fill(s, rng); };
  auto region = [&](std::string& s) { region_fill(s, rng); };
  const auto mb = [&](double n) { return static_cast<std::uint64_t>(n * scale * 1024 * 1024); };
  for (int i = 0; i < 300; ++i)
    write_generated(game / "mods" / ("mod-" + std::to_string(i) + ".jar"), mb(3.4), random);
  for (int g = 0; g < 100; ++g) stdfs::create_directories(game / "config" / ("group-" + std::to_string(g)));
  for (int i = 0; i < 20000; ++i) {
    const std::string text =
        "# option file " + std::to_string(i) + "\n" + std::string(200 + i % 3000, 'a' + i % 26);
    std::ofstream(
        game / "config" / ("group-" + std::to_string(i % 100)) / ("c" + std::to_string(i) + ".toml"),
        std::ios::binary)
        << text;
  }
  for (int i = 0; i < 100; ++i)
    write_generated(game / "saves" / "World" / "region" / ("r." + std::to_string(i) + ".0.mca"), mb(5),
                    region);
  for (int i = 0; i < 6; ++i)
    write_generated(game / "backups" / ("World-" + std::to_string(i) + ".zip"), mb(50), random);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory (VmHWM) in KiB; reset_peak() starts a new peak from the current size.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}
long current_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

// Reads every file once so both sides start with the same page cache.
void warm(const stdfs::path& dir) {
  run("find '" + dir.string() + "' -type f -exec cat {} + > /dev/null");
}

struct Timing {
  double ours = 0;
  double theirs = 0;
  long peak_growth_kib = 0;
};

tolvar::instance::MinecraftInstance bench_instance(const stdfs::path& game) {
  tolvar::instance::MinecraftInstance inst;
  inst.id = "bench";
  inst.minecraft_version = "1.20.1";
  inst.game_dir = game.string();
  return inst;
}

Timing snapshot_case(const stdfs::path& root, const stdfs::path& game,
                     tolvar::evolution::SnapshotRecord& record) {
  Timing t;
  warm(game);
  auto start = Clock::now();
  if (run("cd '" + game.string() + "' && zip -r -6 -q '" + (root / "reference.zip").string() + "' .") != 0)
    std::cerr << "zip failed\n";
  t.theirs = seconds_since(start);
  const long before = current_kib();
  reset_peak();
  start = Clock::now();
  record = tolvar::evolution::take_snapshot(root / "data", bench_instance(game), "bench");
  t.ours = seconds_since(start);
  t.peak_growth_kib = peak_kib() - before;
  return t;
}

Timing restore_case(const stdfs::path& root, const stdfs::path& game, const stdfs::path& archive) {
  Timing t;
  warm(archive.parent_path());
  auto start = Clock::now();
  if (run("unzip -q '" + archive.string() + "' -d '" + (root / "unzipped").string() + "'") != 0)
    std::cerr << "unzip failed\n";
  t.theirs = seconds_since(start);
  stdfs::remove_all(root / "unzipped");
  const long before = current_kib();
  reset_peak();
  start = Clock::now();
  tolvar::evolution::extract_snapshot_archive(archive, game);
  t.ours = seconds_since(start);
  t.peak_growth_kib = peak_kib() - before;
  return t;
}

// Snapshot and restore must succeed and unzip -t must accept the archive.
bool must_succeed(const std::string& name, const stdfs::path& root, const stdfs::path& game) {
  try {
    const auto record = tolvar::evolution::take_snapshot(root / "data", bench_instance(game), "bench");
    const bool tested = run("unzip -tq '" + record.zip_path + "' > /dev/null") == 0;
    tolvar::evolution::extract_snapshot_archive(record.zip_path, game);
    std::printf("%-28s archive %.2f GiB, unzip -t %s, restored\n", name.c_str(),
                static_cast<double>(record.size_bytes) / (1u << 30), tested ? "ok" : "FAILED");
    stdfs::remove(record.zip_path);
    return tested;
  } catch (const std::exception& e) {
    std::printf("%-28s FAILED: %s\n", name.c_str(), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      options.scale = std::atof(argv[++i]);
    } else if (arg == "--large") {
      options.large = true;
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::cerr << "usage: bench_evolution [--dir PATH] [--scale F] [--large] [--keep]\n";
      return 2;
    }
  }
  const stdfs::path root = (options.dir.empty() ? stdfs::temp_directory_path() : options.dir) /
                           ("tolvar-evolution-bench-" + std::to_string(::getpid()));
  const stdfs::path game = root / "game";
  stdfs::create_directories(game);
  generate_instance(game, options.scale);

  bool ok = true;
  tolvar::evolution::SnapshotRecord record;
  const Timing snap = snapshot_case(root, game, record);
  const Timing restore = restore_case(root, game, record.zip_path);
  const double snap_ratio = snap.ours / snap.theirs, restore_ratio = restore.ours / restore.theirs;
  std::printf("snapshot  ours %7.2f s  zip -r -6 %7.2f s  ratio %.2f (target 1.3)  peak growth %ld KiB\n",
              snap.ours, snap.theirs, snap_ratio, snap.peak_growth_kib);
  std::printf("restore   ours %7.2f s  unzip -q  %7.2f s  ratio %.2f (target 1.5)  peak growth %ld KiB\n",
              restore.ours, restore.theirs, restore_ratio, restore.peak_growth_kib);
  ok = snap_ratio <= 1.3 && restore_ratio <= 1.5 && snap.peak_growth_kib < 64 * 1024 &&
       restore.peak_growth_kib < 64 * 1024;

  if (options.large) {
    stdfs::remove_all(game);
    for (int d = 0; d < 50; ++d) stdfs::create_directories(game / ("d" + std::to_string(d)));
    for (int i = 0; i < 70000; ++i)
      std::ofstream(game / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i)), std::ios::binary) << i;
    // The folders are written as entries too: 70,050 in all.
    ok = must_succeed("over 65,535 entries", root, game) && ok;
    stdfs::remove_all(game);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5; ++i)
      write_generated(game / ("big-" + std::to_string(i) + ".bin"), 900ull << 20,
                      [&](std::string& s) { random_fill(s, rng); });
    ok = must_succeed("over 4 GiB in all", root, game) && ok;
  }

  if (!options.keep) stdfs::remove_all(root);
  return ok ? 0 : 1;
}
