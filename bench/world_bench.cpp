// bench_worlds: backs up a synthetic 200 MB world (about 1,000 region-like files) with write_world_zip and
// with `zip -6 -r -q`, and lists a saves folder of 100 worlds (level.dat, icon and 200 files each) with
// scan_worlds_blocking and with `du -sb`. Reports each time and the ratios; exits 1 when a ratio passes its
// target (backup 1.5x, scan 2x).
//
//   bench_worlds [--world-mb N] [--files N] [--worlds N] [--keep]
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "services/instance/worlds.hpp"
#include "util/folder_archive.hpp"
#include "util/nbt.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int world_mb = 200;
  int files = 1000;
  int worlds = 100;
  bool keep = false;
};

void write_file(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Region-like bytes: runs of repeated block ids between stretches of noise, so deflate has real work.
std::string region_bytes(std::size_t size, std::mt19937_64& rng) {
  std::string out(size, '\0');
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run = std::min<std::size_t>(size - i, 64 + rng() % 4096);
    if (rng() % 3 == 0) {
      for (std::size_t k = 0; k < run; ++k) out[i + k] = static_cast<char>(rng());
    } else {
      std::memset(out.data() + i, static_cast<int>(rng() % 16), run);
    }
    i += run;
  }
  return out;
}

std::string gzip_level_dat(const std::string& name, std::int64_t last_played) {
  tolvar::nbt::Compound data;
  data.put("LevelName", tolvar::nbt::Tag(name));
  data.put("LastPlayed", tolvar::nbt::Tag(last_played));
  tolvar::nbt::Compound root;
  root.put("Data", tolvar::nbt::Tag(std::move(data)));
  const std::string raw = tolvar::nbt::encode("", tolvar::nbt::Tag(std::move(root)));
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, raw.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(2);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--world-mb" && i + 1 < argc)
      o.world_mb = std::atoi(argv[++i]);
    else if (a == "--files" && i + 1 < argc)
      o.files = std::atoi(argv[++i]);
    else if (a == "--worlds" && i + 1 < argc)
      o.worlds = std::atoi(argv[++i]);
    else if (a == "--keep")
      o.keep = true;
    else {
      std::cerr << "usage: bench_worlds [--world-mb N] [--files N] [--worlds N] [--keep]\n";
      return 2;
    }
  }
  const stdfs::path root = stdfs::temp_directory_path() / ("bench_worlds_" + std::to_string(::getpid()));
  std::mt19937_64 rng(42);

  // Backup of one large world.
  const stdfs::path world = root / "world";
  const std::size_t per_file = static_cast<std::size_t>(o.world_mb) * 1024 * 1024 / o.files;
  for (int i = 0; i < o.files; ++i)
    write_file(world / "region" / ("r." + std::to_string(i % 40) + "." + std::to_string(i / 40) + ".mca"),
               region_bytes(per_file, rng));
  write_file(world / "level.dat", gzip_level_dat("Bench", 1'700'000'000'000));
  std::system("sync");

  auto start = Clock::now();
  tolvar::write_world_zip(world, root / "ours.zip");
  const double ours_zip = seconds_since(start);
  const double theirs_zip =
      run_timed("cd '" + world.string() + "' && zip -6 -r -q '" + (root / "theirs.zip").string() + "' .");
  std::printf(
      "backup %d MB, %d files: write_world_zip %.2f s (%.1f MB), zip -6 %.2f s (%.1f MB), ratio %.2f\n",
      o.world_mb, o.files, ours_zip, stdfs::file_size(root / "ours.zip") / 1048576.0, theirs_zip,
      stdfs::file_size(root / "theirs.zip") / 1048576.0, ours_zip / theirs_zip);

  // Listing of many worlds.
  const stdfs::path saves = root / "saves";
  for (int w = 0; w < o.worlds; ++w) {
    const stdfs::path dir = saves / ("World " + std::to_string(w));
    write_file(dir / "level.dat", gzip_level_dat("World " + std::to_string(w), 1'700'000'000'000 + w * 1000));
    write_file(dir / "icon.png", region_bytes(8 * 1024, rng));
    for (int f = 0; f < 200; ++f)
      write_file(dir / (f % 2 ? "region" : "data") / ("f" + std::to_string(f) + ".dat"),
                 std::string(512, 'x'));
  }
  std::system("sync");
  run_timed("du -sb '" + saves.string() + "' > /dev/null");  // both start with a warm cache
  start = Clock::now();
  const auto worlds = tolvar::instance::scan_worlds_blocking(saves);
  const double ours_scan = seconds_since(start);
  const double theirs_scan = run_timed("du -sb '" + saves.string() + "' > /dev/null");
  std::printf("scan %zu worlds: scan_worlds %.3f s, du -sb %.3f s, ratio %.2f\n", worlds.size(), ours_scan,
              theirs_scan, ours_scan / theirs_scan);

  if (!o.keep) stdfs::remove_all(root);
  const bool ok = ours_zip <= 1.5 * theirs_zip && ours_scan <= 2.0 * theirs_scan;
  std::printf("%s\n", ok ? "within targets" : "OVER TARGET");
  return ok ? 0 : 1;
}
