// bench_evolution: snapshots a generated instance of about 2 GiB (300 incompressible jars, 20,000 small
// configuration files, a 500 MB world, 300 MB of backups, 20 MB of screenshots) with take_snapshot and with
// `zip -r -6 -q`, then restores it with extract_snapshot_archive and with `unzip -q -x` of the same entries
// (both leave out saves/, screenshots/ and backups/; unzip into a fresh folder), each in alternating rounds
// (three by default) from a warm cache. Every run is checked after its time: each archive lists every file at
// its size (and unzip -t reads the last of each side whole), each restore holds exactly the archive's files
// by SHA-1 (ours also undoes a removed, a changed and a stray file and keeps a world file added). Reports the
// medians, the ratios against their targets (snapshot 1.3x, restore 1.5x) and the growth of peak resident
// memory; judges no figure, exits 1 when a side failed or did not do its work.
// --large adds two cases that must only succeed: over 65,535 entries and over 4 GiB in all (unzip -t checks
// both archives).
//
//   bench_evolution [--dir PATH] [--scale F] [--rounds N] [--large] [--keep]
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "services/evolution/snapshots.hpp"
#include "util/hash.hpp"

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
  for (int i = 0; i < 10; ++i)
    write_generated(game / "screenshots" / ("2024-05-0" + std::to_string(i) + ".png"), mb(2), random);
}

// Reads every file once so both sides start with the same page cache.
void warm(const stdfs::path& dir) {
  run_command("find '" + dir.string() + "' -type f -exec cat {} + > /dev/null");
}

// A restore leaves these top-level folders (any letter case) as they are.
bool kept_by_restore(const std::string& relative) {
  std::string top = relative.substr(0, relative.find('/'));
  std::transform(top.begin(), top.end(), top.begin(), [](unsigned char c) { return std::tolower(c); });
  return top == "saves" || top == "screenshots" || top == "backups";
}

struct FileFacts {
  std::uint64_t size = 0;
  std::string sha1;
};
// Every file below a folder by its relative path ("/" separated).
using Manifest = std::map<std::string, FileFacts>;

Manifest manifest_of(const stdfs::path& dir) {
  Manifest out;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    out[entry.path().lexically_relative(dir).generic_string()] = {
        entry.file_size(), tolvar::hash_file_hex(tolvar::HashAlgorithm::sha1, entry.path())};
  }
  return out;
}

// The side's archive must hold every file of `game` at its size (folders may be entries too).
void check_archive(const char* side, const stdfs::path& archive, const Manifest& game) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!zip) throw bench::SideFailed(std::string(side) + " wrote no readable archive at " + archive.string());
  std::map<std::string, std::uint64_t> files;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    const std::string name = st.name;
    if (!name.empty() && name.back() != '/') files[name] = st.size;
  }
  zip_discard(zip);
  if (files.size() != game.size())
    throw bench::SideFailed(std::string(side) + "'s archive holds " + std::to_string(files.size()) +
                            " files of " + std::to_string(game.size()));
  for (const auto& [name, facts] : game) {
    const auto it = files.find(name);
    if (it == files.end() || it->second != facts.size)
      throw bench::SideFailed(std::string(side) + "'s archive lacks " + name + " or holds another size");
  }
}

// `dir` must hold exactly the files of `expected` with their digests.
void check_tree(const char* side, const stdfs::path& dir, const Manifest& expected) {
  const Manifest found = manifest_of(dir);
  for (const auto& [name, facts] : expected) {
    const auto it = found.find(name);
    if (it == found.end() || it->second.sha1 != facts.sha1)
      throw bench::SideFailed(std::string(side) + " did not write " + name + " whole");
  }
  for (const auto& [name, facts] : found) {
    if (!expected.contains(name))
      throw bench::SideFailed(std::string(side) + " left or wrote " + name + ", which it should not hold");
  }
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

// One timed run of each side in a round; `before` and `check` are untimed.
struct CaseSide {
  std::function<void()> before;
  std::function<void()> run;
  std::function<void()> check;
};

// `rounds` alternating rounds of ours and the peer, each run from a warm cache of `warm_dir` after its own
// `before` and checked after it; the medians, and the largest growth of our peak resident memory above the
// size before a run.
Timing compare(int rounds, const stdfs::path& warm_dir, const char* peer, const CaseSide& ours,
               const CaseSide& theirs) {
  Timing t;
  const auto times = bench::median_rounds(
      rounds, {{"ours",
                [&](int) {
                  ours.before();
                  warm(warm_dir);
                  const long before = bench::status_value("VmRSS:");
                  bench::reset_peak_rss();
                  const double seconds = bench::time_of(ours.run);
                  t.peak_growth_kib = std::max(t.peak_growth_kib, bench::status_value("VmHWM:") - before);
                  ours.check();
                  return seconds;
                }},
               {peer, [&](int) {
                  theirs.before();
                  warm(warm_dir);
                  const double seconds = bench::time_of(theirs.run);
                  theirs.check();
                  return seconds;
                }}});
  t.ours = times[0].median();
  t.theirs = times[1].median();
  return t;
}

void run_peer(const char* peer, const std::string& command) {
  if (run_command(command) != 0) throw bench::SideFailed(std::string(peer) + " failed: " + command);
}

// Each round makes a new snapshot (the one before it removed) and a new reference archive, each checked
// against the game folder's files.
Timing snapshot_case(int rounds, const stdfs::path& root, const stdfs::path& game, const Manifest& files,
                     tolvar::evolution::SnapshotRecord& record) {
  const stdfs::path reference = root / "reference.zip";
  const std::string zip = "cd '" + game.string() + "' && zip -r -6 -q '" + reference.string() + "' .";
  return compare(
      rounds, game, "zip -r -6",
      {[&] {
         if (!record.zip_path.empty()) stdfs::remove(record.zip_path);
       },
       [&] { record = tolvar::evolution::take_snapshot(root / "data", bench_instance(game), "bench"); },
       [&] { check_archive("take_snapshot", record.zip_path, files); }},
      {[&] { stdfs::remove(reference); }, [&] { run_peer("zip -r -6", zip); },
       [&] { check_archive("zip -r -6", reference, files); }});
}

// Both sides write the archive's entries but saves/, screenshots/ and backups/: ours restores into the game
// folder (replacing what is there: a mod removed, a setting changed and a stray file added before each run
// must come back, back and go; a world file added must stay); unzip unpacks into a fresh folder, the same
// folders excluded.
Timing restore_case(int rounds, const stdfs::path& root, const stdfs::path& game, const stdfs::path& archive,
                    const Manifest& files) {
  Manifest restored;
  for (const auto& [name, facts] : files)
    if (!kept_by_restore(name)) restored[name] = facts;
  const stdfs::path unzipped = root / "unzipped";
  const std::string unzip = "unzip -q -C '" + archive.string() + "' -d '" + unzipped.string() +
                            "' -x 'saves/*' 'screenshots/*' 'backups/*'";
  const stdfs::path world_note = game / "saves" / "World" / "played-since.txt";
  return compare(rounds, archive.parent_path(), "unzip -q -x",
                 {[&] {
                    stdfs::remove(game / "mods" / "mod-7.jar");
                    std::ofstream(game / "config" / "group-3" / "c3.toml", std::ios::binary) << "changed";
                    std::ofstream(game / "mods" / "stray.jar", std::ios::binary) << "not in the snapshot";
                    std::ofstream(world_note, std::ios::binary) << "kept";
                  },
                  [&] { tolvar::evolution::extract_snapshot_archive(archive, game); },
                  [&] {
                    Manifest expected = files;
                    expected["saves/World/played-since.txt"] = {4, tolvar::sha1_hex("kept")};
                    check_tree("extract_snapshot_archive", game, expected);
                    stdfs::remove(world_note);
                  }},
                 {[&] { stdfs::remove_all(unzipped); }, [&] { run_peer("unzip -q -x", unzip); },
                  [&] { check_tree("unzip -q -x", unzipped, restored); }});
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

int run(int argc, char** argv) {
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

  const Manifest files = manifest_of(game);

  tolvar::evolution::SnapshotRecord record;
  const Timing snap = snapshot_case(rounds, root, game, files, record);
  // The listings are checked every round; the last archives' every entry here (unzip -t reads them whole).
  for (const auto& archive : {stdfs::path(record.zip_path), root / "reference.zip"}) {
    if (run_command("unzip -tq '" + archive.string() + "' > /dev/null") != 0)
      throw bench::SideFailed("unzip -t refuses " + archive.string());
  }
  stdfs::remove(root / "reference.zip");
  const Timing restore = restore_case(rounds, root, game, record.zip_path, files);
  const double snap_ratio = snap.ours / snap.theirs, restore_ratio = restore.ours / restore.theirs;
  std::printf("snapshot  ours %7.2f s  zip -r -6 %7.2f s  ratio %.2f (target 1.3)  peak growth %ld KiB\n",
              snap.ours, snap.theirs, snap_ratio, snap.peak_growth_kib);
  std::printf("restore   ours %7.2f s  unzip -q -x %5.2f s  ratio %.2f (target 1.5)  peak growth %ld KiB\n",
              restore.ours, restore.theirs, restore_ratio, restore.peak_growth_kib);

  if (bench::has_flag(argc, argv, "--large")) {
    stdfs::remove_all(game);
    for (int d = 0; d < 50; ++d) stdfs::create_directories(game / ("d" + std::to_string(d)));
    for (int i = 0; i < 70000; ++i)
      std::ofstream(game / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i)), std::ios::binary) << i;
    // The folders are written as entries too: 70,050 in all.
    if (!must_succeed("over 65,535 entries", root, game)) return 1;
    stdfs::remove_all(game);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 5; ++i)
      write_generated(game / ("big-" + std::to_string(i) + ".bin"), 900ull << 20,
                      [&](std::string& s) { random_fill(s, rng); });
    if (!must_succeed("over 4 GiB in all", root, game)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
