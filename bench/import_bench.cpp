// bench_import: copies a generated instance (300 jars of 2-5 MB, 20,000 small files, a 500 MB world) with
// copy_foreign_game_dir and with `cp -r`, both from a warm cache into a fresh folder, in alternating order
// over --rounds rounds (default 3, the median of each), each copy's files and bytes checked; and scans 200
// Prism Launcher and 200 CurseForge instances (a 0.5 MB minecraftinstance.json each) against Node.js reading
// the same fields of the same files with JSON.parse (its process start taken off), alternating rounds,
// every run's instances checked. Reports the times and whether the copy is within 1.5 times cp -r's; judges
// no figure, exits 1 when a side failed or found other instances than were made.
//
//   bench_import [--jars N] [--small N] [--world-mb N] [--instances N] [--rounds N] [--keep]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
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

// The files below `root` and their bytes.
std::pair<std::size_t, std::uintmax_t> tree_size(const stdfs::path& root) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    bytes += e.file_size();
  }
  return {files, bytes};
}

void check_copy(const char* side, const stdfs::path& copy, std::pair<std::size_t, std::uintmax_t> source) {
  const auto copied = tree_size(copy);
  if (copied != source)
    throw bench::SideFailed(std::string(side) + " copied " + std::to_string(copied.first) + " files of " +
                            std::to_string(copied.second) + " bytes, not " + std::to_string(source.first) +
                            " of " + std::to_string(source.second));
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

// The time `command` takes; throws SideFailed when it fails.
double timed_command(const std::string& command) {
  int status = 0;
  const double seconds = bench::time_of([&] { status = bench::run_command(command); });
  if (status != 0) throw bench::SideFailed("failed: " + command);
  return seconds;
}

// The non-empty lines of the file at `path`.
std::vector<std::string> lines_of(const stdfs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The scan peers: Node.js (JSON.parse, the fastest JSON reader the machine has) reading the same files of
// each instance folder below argv[1] for the same fields, one "<name>\t<version>\t<loader>-<loader
// version>" line each into argv[2], after a first line with the nanoseconds the reading took (its process
// start left out).
constexpr const char* kPrismPeer = R"(const fs = require("fs"), path = require("path");
const start = process.hrtime.bigint();
const out = [];
for (const name of fs.readdirSync(process.argv[1])) {
  const dir = path.join(process.argv[1], name);
  const cfg = /^name=(.*)$/m.exec(fs.readFileSync(path.join(dir, "instance.cfg"), "utf8"));
  const pack = JSON.parse(fs.readFileSync(path.join(dir, "mmc-pack.json"), "utf8"));
  const version = (uid) => (pack.components.find((c) => c.uid === uid) || {}).version;
  const fabric = version("net.fabricmc.fabric-loader");
  out.push([cfg ? cfg[1] : name, version("net.minecraft"), fabric ? "fabric-" + fabric : "vanilla-"].join("\t"));
}
fs.writeFileSync(process.argv[2], [process.hrtime.bigint() - start, ...out].join("\n") + "\n");
)";
constexpr const char* kCurseForgePeer = R"(const fs = require("fs"), path = require("path");
const start = process.hrtime.bigint();
const out = [];
for (const name of fs.readdirSync(process.argv[1])) {
  const doc = JSON.parse(fs.readFileSync(path.join(process.argv[1], name, "minecraftinstance.json"), "utf8"));
  out.push([doc.name, doc.baseModLoader.minecraftVersion, doc.baseModLoader.name].join("\t"));
}
fs.writeFileSync(process.argv[2], [process.hrtime.bigint() - start, ...out].join("\n") + "\n");
)";

// A scan's figure: ours against `peer_script` over the same instance folders, timed inside it (its process
// start left out; its whole run printed beside), alternating rounds. Each side's instances are checked
// every run against `expected` (one "<name>\t<version>\t<loader>-<loader version>" line each).
void scan_figure(const std::string& what, int rounds, const std::function<std::vector<std::string>()>& ours,
                 const char* peer_script, const stdfs::path& folders, const stdfs::path& scratch,
                 std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  const auto check = [&](const char* side, std::vector<std::string> found) {
    std::sort(found.begin(), found.end());
    if (found != expected)
      throw bench::SideFailed(what + ": " + side + " found " + std::to_string(found.size()) +
                              " instances, not the " + std::to_string(expected.size()) + " made");
  };
  const stdfs::path out = scratch / "node.out";
  std::vector<double> whole;
  const auto times = bench::median_rounds(
      rounds,
      {{"ours",
        [&](int) {
          std::vector<std::string> found;
          const double seconds = bench::time_of([&] { found = ours(); });
          check("ours", std::move(found));
          return seconds;
        }},
       {"node",
        [&](int) {
          stdfs::remove(out);
          const auto run = bench::run_program({"node", "-e", peer_script, folders.string(), out.string()});
          auto lines = lines_of(out);
          if (!run.ok || lines.empty()) throw bench::SideFailed(what + ": node failed");
          const double seconds = std::stod(lines.front()) / 1e9;
          lines.erase(lines.begin());
          check("node", std::move(lines));
          whole.push_back(run.wall);
          return seconds;
        }}},
      true);
  std::printf(
      "scan %s, medians of %d rounds: ours %s, node JSON.parse of the same files %s (%s with its process "
      "start), ratio %.2f\n",
      what.c_str(), rounds, bench::seconds_text(times[0].median()).c_str(),
      bench::seconds_text(times[1].median()).c_str(), bench::seconds_text(bench::median(whole)).c_str(),
      times[0].median() / times[1].median());
}

std::string instance_line(const tolvar::import::DiscoveredInstance& found) {
  return found.name + "\t" + found.minecraft_version + "\t" +
         std::string(tolvar::instance::loader_name(found.loader)) + "-" + found.loader_version.value_or("");
}

void scan_figures(const stdfs::path& root, int count, int rounds) {
  using tolvar::import::DiscoveredInstanceSource;
  std::vector<std::string> prism_made, curseforge_made;
  for (int i = 0; i < count; ++i) {
    prism_made.push_back("Instance " + std::to_string(i) + "\t1.20.1\tfabric-0.15.11");
    curseforge_made.push_back("Pack " + std::to_string(i) + "\t1.20.1\tforge-47.2.0");
  }
  const auto scan = [](DiscoveredInstanceSource source, const stdfs::path& at) {
    return [source, at] {
      std::vector<std::string> lines;
      for (const auto& found : tolvar::import::scan_for_instances(source, at.string(), std::nullopt))
        lines.push_back(instance_line(found));
      return lines;
    };
  };
  scan_figure(std::to_string(count) + " Prism instances", rounds,
              scan(DiscoveredInstanceSource::prismlauncher, root / "prism"), kPrismPeer,
              root / "prism" / "instances", root, prism_made);
  scan_figure(std::to_string(count) + " CurseForge instances (0.5 MB each)", rounds,
              scan(DiscoveredInstanceSource::curseforge, root / "curseforge"), kCurseForgePeer,
              root / "curseforge" / "Instances", root, curseforge_made);
}

int run(int argc, char** argv) {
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
  const auto source = tree_size(game);
  const auto times = bench::median_rounds(
      rounds, {{"copy_foreign_game_dir",
                [&](int) {
                  const auto into = fresh("ours");
                  const double seconds = bench::time_of([&] {
                    tolvar::import::copy_foreign_game_dir(game, into, true);
                    run_or_exit("sync");
                  });
                  check_copy("copy_foreign_game_dir", into, source);
                  return seconds;
                }},
               {"cp -r", [&](int) {
                  const auto into = fresh("theirs");
                  const double seconds =
                      timed_command("cp -r '" + game.string() + "' '" + into.string() + "' && sync");
                  check_copy("cp -r", into, source);
                  return seconds;
                }}});
  const double ours = times[0].median(), theirs = times[1].median();
  const double gb = static_cast<double>(source.second) / 1073741824.0;
  std::printf("copy %.2f GB, medians of %d rounds: copy_foreign_game_dir %.2f s, cp -r %.2f s, ratio %.2f\n",
              gb, rounds, ours, theirs, ours / theirs);
  stdfs::remove_all(root / "ours");
  stdfs::remove_all(root / "theirs");

  make_scan_roots(root / "scan", o.instances, rng);
  scan_figures(root / "scan", o.instances, rounds);

  const bool ok = ours <= 1.5 * theirs;
  std::printf("the copy %s\n", ok ? "within target (1.5x)" : "OVER TARGET (1.5x)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
