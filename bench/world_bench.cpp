// bench_worlds: backs up a synthetic 200 MB world (about 1,000 region-like files) with write_world_zip and
// with `zip -6 -r -q`, and lists a saves folder of 100 worlds (level.dat, icon and 200 files each) with
// scan_worlds_blocking and with `du -sb`, each in alternating rounds (three by default). Reports the medians,
// the ratios and whether they are within their targets (backup 1.5x, scan 2x); judges none.
//
//   bench_worlds [--world-mb N] [--files N] [--worlds N] [--rounds N] [--keep]
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "services/worlds/worlds.hpp"
#include "support/level_dat_builder.hpp"
#include "util/folder_archive.hpp"

namespace {

namespace stdfs = std::filesystem;
using tolvar::bench::region_bytes;
using tolvar::bench::run_timed;
using tolvar::bench::write_file;
using tolvar::test::level_dat_played;

}  // namespace

int main(int argc, char** argv) {
  namespace bench = tolvar::bench;
  bench::check_flags(argc, argv, {"--world-mb", "--files", "--worlds", "--rounds"}, {"--keep"},
                     "bench_worlds [--world-mb N] [--files N] [--worlds N] [--rounds N] [--keep]");
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 3));
  const int world_mb = bench::int_flag(argc, argv, "--world-mb", 200);
  const int files = bench::int_flag(argc, argv, "--files", 1000);
  const int world_count = bench::int_flag(argc, argv, "--worlds", 100);
  const bench::ScratchDir root("bench_worlds_", bench::has_flag(argc, argv, "--keep"));
  std::mt19937_64 rng(42);

  // Backup of one large world.
  const stdfs::path world = root / "world";
  const std::size_t per_file = static_cast<std::size_t>(world_mb) * 1024 * 1024 / files;
  for (int i = 0; i < files; ++i)
    write_file(world / "region" / ("r." + std::to_string(i % 40) + "." + std::to_string(i / 40) + ".mca"),
               region_bytes(per_file, rng));
  write_file(world / "level.dat", level_dat_played("Bench", 1'700'000'000'000));
  bench::run_command("sync");

  // Each round writes a new archive; the sizes are those of the last round's.
  const auto fresh = [&](const char* name) {
    stdfs::remove(root / name);
    return root / name;
  };
  const auto zips = bench::median_rounds(
      rounds, {{"write_world_zip",
                [&](int) {
                  const auto zip = fresh("ours.zip");
                  return bench::time_of([&] { tolvar::write_world_zip(world, zip); });
                }},
               {"zip -6", [&](int) {
                  const auto zip = fresh("theirs.zip");
                  return run_timed("cd '" + world.string() + "' && zip -6 -r -q '" + zip.string() + "' .");
                }}});
  const double ours_zip = zips[0].median(), theirs_zip = zips[1].median();
  std::printf(
      "backup %d MB, %d files, medians: write_world_zip %.2f s (%.1f MB), zip -6 %.2f s (%.1f MB), ratio "
      "%.2f\n",
      world_mb, files, ours_zip, stdfs::file_size(root / "ours.zip") / 1048576.0, theirs_zip,
      stdfs::file_size(root / "theirs.zip") / 1048576.0, ours_zip / theirs_zip);

  // Listing of many worlds.
  const stdfs::path saves = root / "saves";
  for (int w = 0; w < world_count; ++w) {
    const stdfs::path dir = saves / ("World " + std::to_string(w));
    write_file(dir / "level.dat",
               level_dat_played("World " + std::to_string(w), 1'700'000'000'000 + w * 1000));
    write_file(dir / "icon.png", region_bytes(8 * 1024, rng));
    for (int f = 0; f < 200; ++f)
      write_file(dir / (f % 2 ? "region" : "data") / ("f" + std::to_string(f) + ".dat"),
                 std::string(512, 'x'));
  }
  bench::run_command("sync");
  run_timed("du -sb '" + saves.string() + "' > /dev/null");  // both start with a warm cache
  std::vector<tolvar::worlds::WorldInfo> worlds;
  const auto scans = bench::median_rounds(
      rounds,
      {{"scan_worlds",
        [&](int) { return bench::time_of([&] { worlds = tolvar::worlds::scan_worlds_blocking(saves); }); }},
       {"du -sb", [&](int) { return run_timed("du -sb '" + saves.string() + "' > /dev/null"); }}});
  const double ours_scan = scans[0].median(), theirs_scan = scans[1].median();
  std::printf("scan %zu worlds, medians: scan_worlds %.3f s, du -sb %.3f s, ratio %.2f\n", worlds.size(),
              ours_scan, theirs_scan, ours_scan / theirs_scan);

  const bool ok = ours_zip <= 1.5 * theirs_zip && ours_scan <= 2.0 * theirs_scan;
  std::printf("%s\n", ok ? "within targets" : "OVER TARGET");
  return 0;
}
