// bench_evolution: snapshots a generated instance of about 2 GiB (300 incompressible jars, 20,000 small
// configuration files, a 500 MB world, 300 MB of backups) with take_snapshot and with `zip -r -6 -q`, then
// restores it with extract_snapshot_archive and unpacks it with `unzip -q`, each in alternating rounds (three
// by default) from a warm cache. Reports the medians, the ratios against their targets (snapshot 1.3x,
// restore 1.5x) and the growth of peak resident memory; judges none.
// --large adds two cases that must only succeed: over 65,535 entries and over 4 GiB in all (unzip -t checks
// both archives).
//
//   bench_evolution [--dir PATH] [--scale F] [--rounds N] [--large] [--keep]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "services/evolution/snapshots.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace bench = tolvar::bench;
using bench::random_fill;
using bench::region_fill;
using bench::run_command;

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

// Reads every file once so both sides start with the same page cache.
void warm(const stdfs::path& dir) {
  run_command("find '" + dir.string() + "' -type f -exec cat {} + > /dev/null");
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

// `rounds` alternating rounds of ours and the peer's `command`, each run from a warm cache of `warm_dir`
// after its own `before` (untimed); the medians, and the largest growth of our peak resident memory above
// the size before a run.
Timing compare(int rounds, const stdfs::path& warm_dir, const std::string& command, const char* peer,
               const std::function<void()>& before_ours, const std::function<void()>& before_peer,
               const std::function<void()>& ours) {
  Timing t;
  const auto times = bench::median_rounds(
      rounds, {{"ours",
                [&](int) {
                  before_ours();
                  warm(warm_dir);
                  const long before = bench::status_value("VmRSS:");
                  bench::reset_peak_rss();
                  const double seconds = bench::time_of(ours);
                  t.peak_growth_kib = std::max(t.peak_growth_kib, bench::status_value("VmHWM:") - before);
                  return seconds;
                }},
               {peer, [&](int) {
                  before_peer();
                  warm(warm_dir);
                  return bench::time_of([&] {
                    if (run_command(command) != 0) std::cerr << peer << " failed\n";
                  });
                }}});
  t.ours = times[0].median();
  t.theirs = times[1].median();
  return t;
}

// Each round makes a new snapshot (the one before it removed) and a new reference archive.
Timing snapshot_case(int rounds, const stdfs::path& root, const stdfs::path& game,
                     tolvar::evolution::SnapshotRecord& record) {
  const stdfs::path reference = root / "reference.zip";
  return compare(
      rounds, game, "cd '" + game.string() + "' && zip -r -6 -q '" + reference.string() + "' .", "zip -r -6",
      [&] {
        if (!record.zip_path.empty()) stdfs::remove(record.zip_path);
      },
      [&] { stdfs::remove(reference); },
      [&] { record = tolvar::evolution::take_snapshot(root / "data", bench_instance(game), "bench"); });
}

// Ours restores into the game folder (replacing what is there); unzip unpacks into a fresh folder.
Timing restore_case(int rounds, const stdfs::path& root, const stdfs::path& game,
                    const stdfs::path& archive) {
  return compare(
      rounds, archive.parent_path(),
      "unzip -q '" + archive.string() + "' -d '" + (root / "unzipped").string() + "'", "unzip -q", [] {},
      [&] { stdfs::remove_all(root / "unzipped"); },
      [&] { tolvar::evolution::extract_snapshot_archive(archive, game); });
}

// Snapshot and restore must succeed and unzip -t must accept the archive.
bool must_succeed(const std::string& name, const stdfs::path& root, const stdfs::path& game) {
  try {
    const auto record = tolvar::evolution::take_snapshot(root / "data", bench_instance(game), "bench");
    const bool tested = run_command("unzip -tq '" + record.zip_path + "' > /dev/null") == 0;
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
  bench::check_flags(argc, argv, {"--dir", "--scale", "--rounds"}, {"--large", "--keep"},
                     "bench_evolution [--dir PATH] [--scale F] [--rounds N] [--large] [--keep]");
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 3));
  const std::string dir = bench::text_flag(argc, argv, "--dir", "");
  const double scale = bench::real_flag(argc, argv, "--scale", 1.0);
  const bench::ScratchDir root("tolvar-evolution-bench-", bench::has_flag(argc, argv, "--keep"),
                               dir.empty() ? stdfs::temp_directory_path() : stdfs::path(dir));
  const stdfs::path game = root / "game";
  stdfs::create_directories(game);
  generate_instance(game, scale);

  tolvar::evolution::SnapshotRecord record;
  const Timing snap = snapshot_case(rounds, root, game, record);
  const Timing restore = restore_case(rounds, root, game, record.zip_path);
  const double snap_ratio = snap.ours / snap.theirs, restore_ratio = restore.ours / restore.theirs;
  std::printf("snapshot  ours %7.2f s  zip -r -6 %7.2f s  ratio %.2f (target 1.3)  peak growth %ld KiB\n",
              snap.ours, snap.theirs, snap_ratio, snap.peak_growth_kib);
  std::printf("restore   ours %7.2f s  unzip -q  %7.2f s  ratio %.2f (target 1.5)  peak growth %ld KiB\n",
              restore.ours, restore.theirs, restore_ratio, restore.peak_growth_kib);

  if (bench::has_flag(argc, argv, "--large")) {
    stdfs::remove_all(game);
    for (int d = 0; d < 50; ++d) stdfs::create_directories(game / ("d" + std::to_string(d)));
    for (int i = 0; i < 70000; ++i)
      std::ofstream(game / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i)), std::ios::binary) << i;
    // The folders are written as entries too: 70,050 in all.
    must_succeed("over 65,535 entries", root, game);
    stdfs::remove_all(game);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5; ++i)
      write_generated(game / ("big-" + std::to_string(i) + ".bin"), 900ull << 20,
                      [&](std::string& s) { random_fill(s, rng); });
    must_succeed("over 4 GiB in all", root, game);
  }
  return 0;
}
