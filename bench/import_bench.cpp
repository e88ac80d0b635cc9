// bench_import: copies a generated instance (300 jars of 2-5 MB, 20,000 small files, a 500 MB world) with
// copy_foreign_game_dir and with `cp -r`, both from a warm cache into a fresh folder, in alternating order
// over --rounds rounds (default 3, the median of each), and scans 200 Prism Launcher and 200 CurseForge
// instances (a 0.5 MB minecraftinstance.json each). Reports the times and whether the copy is within 1.5
// times cp -r's; judges none.
//
//   bench_import [--jars N] [--small N] [--world-mb N] [--instances N] [--rounds N] [--keep]
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "services/import/foreign_copy.hpp"
#include "services/import/instance_scan.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace bench = tolvar::bench;
using bench::run_or_exit;
using bench::write_file;

struct Options {
  int jars = 300;
  int small = 20'000;
  int world_mb = 500;
  int instances = 200;
};

// Incompressible bytes, eight a draw; a tail shorter than eight stays zero.
std::string noise(std::size_t size, std::mt19937_64& rng) {
  std::string out(size - size % 8, '\0');
  bench::random_fill(out, rng);
  out.resize(size, '\0');
  return out;
}

std::uintmax_t tree_bytes(const stdfs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

void make_instance(const stdfs::path& game, const Options& o, std::mt19937_64& rng) {
  for (int i = 0; i < o.jars; ++i)
    write_file(game / "mods" / ("mod-" + std::to_string(i) + ".jar"),
               noise((2 + rng() % 4) * 1024 * 1024 - rng() % 500'000, rng));
  for (int i = 0; i < o.small; ++i)
    write_file(game / "config" / ("group" + std::to_string(i % 200)) / ("c" + std::to_string(i) + ".toml"),
               noise(512 + rng() % 3584, rng));
  const int regions = 100;
  for (int i = 0; i < regions; ++i)
    write_file(game / "saves" / "World" / "region" /
                   ("r." + std::to_string(i % 10) + "." + std::to_string(i / 10) + ".mca"),
               noise(static_cast<std::size_t>(o.world_mb) * 1024 * 1024 / regions, rng));
  write_file(game / "options.txt", "version:3700\n");
}

void make_scan_roots(const stdfs::path& root, int count, std::mt19937_64& rng) {
  const std::string pack = R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
                           R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.11"}]})";
  for (int i = 0; i < count; ++i) {
    const stdfs::path x = root / "prism" / "instances" / ("inst-" + std::to_string(i));
    write_file(x / "mmc-pack.json", pack);
    write_file(x / "instance.cfg", "InstanceType=OneSix\nname=Instance " + std::to_string(i) + "\n");
    stdfs::create_directories(x / "minecraft");
  }
  // A CurseForge description is mostly its list of installed addons.
  std::string addons;
  while (addons.size() < 500'000) {
    addons += R"({"addonID":)" + std::to_string(rng() % 900000) +
              R"(,"installedFile":{"fileName":"some-mod-1.2.3.jar","fileLength":123456,"dependencies":[]},)"
              R"("dateInstalled":"2024-01-01T00:00:00Z","status":4},)";
  }
  addons.pop_back();
  for (int i = 0; i < count; ++i) {
    write_file(root / "curseforge" / "Instances" / ("Pack " + std::to_string(i)) / "minecraftinstance.json",
               R"({"name":"Pack )" + std::to_string(i) + R"(","installedAddons":[)" + addons +
                   R"(],"baseModLoader":{"minecraftVersion":"1.20.1","name":"forge-47.2.0"}})");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(
      argc, argv, {"--jars", "--small", "--world-mb", "--instances", "--rounds"}, {"--keep"},
      "bench_import [--jars N] [--small N] [--world-mb N] [--instances N] [--rounds N] [--keep]");
  Options o;
  o.jars = bench::int_flag(argc, argv, "--jars", o.jars);
  o.small = bench::int_flag(argc, argv, "--small", o.small);
  o.world_mb = bench::int_flag(argc, argv, "--world-mb", o.world_mb);
  o.instances = bench::int_flag(argc, argv, "--instances", o.instances);
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 3));
  const bench::ScratchDir root("bench_import_", bench::has_flag(argc, argv, "--keep"));
  std::mt19937_64 rng(42);

  const stdfs::path game = root / "source";
  make_instance(game, o, rng);
  run_or_exit("sync");
  run_or_exit("cp -r '" + game.string() + "' '" + (root / "warm").string() +
              "'");  // reads the tree into the cache
  stdfs::remove_all(root / "warm");
  run_or_exit("sync");

  // Each side copies into a fresh folder, removed (and the removal synced) before the next side runs.
  const auto fresh = [&](const char* side) {
    stdfs::remove_all(root / side);
    run_or_exit("sync");
    return root / side;
  };
  std::uintmax_t copied = 0;
  const auto times = bench::median_rounds(
      rounds, {{"copy_foreign_game_dir",
                [&](int) {
                  const auto into = fresh("ours");
                  const double seconds = bench::time_of([&] {
                    tolvar::import::copy_foreign_game_dir(game, into, true);
                    run_or_exit("sync");
                  });
                  copied = tree_bytes(into);
                  return seconds;
                }},
               {"cp -r", [&](int) {
                  const auto into = fresh("theirs");
                  return bench::run_timed("cp -r '" + game.string() + "' '" + into.string() + "' && sync");
                }}});
  const double ours = times[0].median(), theirs = times[1].median();
  const double gb = tree_bytes(game) / 1073741824.0;
  std::printf("copy %.2f GB, medians of %d rounds: copy_foreign_game_dir %.2f s, cp -r %.2f s, ratio %.2f\n",
              gb, rounds, ours, theirs, ours / theirs);
  if (copied != tree_bytes(game)) std::printf("the copy is incomplete\n");

  make_scan_roots(root / "scan", o.instances, rng);
  auto start = bench::Clock::now();
  auto prism = tolvar::import::scan_for_instances(tolvar::import::DiscoveredInstanceSource::prismlauncher,
                                                  (root / "scan" / "prism").string(), std::nullopt);
  const double prism_s = bench::seconds_since(start);
  start = bench::Clock::now();
  auto curseforge = tolvar::import::scan_for_instances(tolvar::import::DiscoveredInstanceSource::curseforge,
                                                       (root / "scan" / "curseforge").string(), std::nullopt);
  const double curseforge_s = bench::seconds_since(start);
  std::printf("scan: %zu Prism instances %.3f s, %zu CurseForge instances (0.5 MB each) %.3f s\n",
              prism.size(), prism_s, curseforge.size(), curseforge_s);

  const bool ok = ours <= 1.5 * theirs;
  std::printf("%s\n", ok ? "within target" : "OVER TARGET");
  return 0;
}
