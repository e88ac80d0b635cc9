// bench_content_scan: scan_untracked_content over an instance whose mods folder holds 300 generated jars
// (about 300 MB, unknown to a loopback Modrinth that answers the one hash lookup), page cache warm, against
// `find … | xargs -P$(nproc) -n 16 openssl dgst -sha1` over the same files (ours hashes SHA-1 on as many
// threads, through the same library; coreutils' sha1sum takes about twice as long), its process starts (the
// same command over as many names of /dev/null) taken off.
// Reports both times (medians of alternating rounds, five by default), the ratio, the scan's peak resident
// memory and whether the ratio is within 1.2; judges none.
//
//   bench_content_scan [--jars N] [--mb-per-jar N] [--rounds N] [--keep]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/http_profiles.hpp"
#include "harness/bench_harness.hpp"
#include "services/mods/mod_identify.hpp"

int main(int argc, char** argv) {
  namespace bench = tolvar::bench;
  namespace stdfs = std::filesystem;
  bench::check_flags(argc, argv, {"--jars", "--mb-per-jar", "--rounds"}, {"--keep"},
                     "bench_content_scan [--jars N] [--mb-per-jar N] [--rounds N] [--keep]");
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 5));
  const int jars = bench::int_flag(argc, argv, "--jars", 300);
  const int mb_per_jar = bench::int_flag(argc, argv, "--mb-per-jar", 1);
  const bench::ScratchDir root("bench_content_scan_", bench::has_flag(argc, argv, "--keep"));
  const stdfs::path mods = root / "game" / "mods";
  stdfs::create_directories(mods);
  std::mt19937_64 rng(7);
  std::string chunk(1 << 20, '\0');
  for (int j = 0; j < jars; ++j) {
    std::ofstream out(mods / ("mod-" + std::to_string(j) + ".jar"), std::ios::binary);
    for (int m = 0; m < mb_per_jar; ++m) {
      bench::random_fill(chunk, rng);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  chunk = std::string();

  bench::LoopbackServer server([](httplib::Server& s) {
    s.Post("/v2/version_files", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
  });
  tolvar::providers::ModrinthProvider provider(
      root / "cache",
      tolvar::providers::ModrinthClient(tolvar::HttpClient(tolvar::modrinth_http_profile()), server.origin()),
      [] { return true; });
  tolvar::instance::MinecraftInstance instance;
  instance.game_dir = (root / "game").string();

  const std::string hashers = " | xargs -0 -P$(nproc) -n 16 openssl dgst -sha1 -r > /dev/null";
  const std::string theirs_command = "find '" + mods.string() + "' -type f -print0" + hashers;
  // The same process starts over as many names of /dev/null, taken off the peer's figure.
  const std::string starts_command =
      "for i in $(seq " + std::to_string(jars) + "); do printf '/dev/null\\0'; done" + hashers;
  bench::run_timed(theirs_command);  // warms the page cache
  long peak = 0;
  std::size_t unidentified = 0;
  const auto times = bench::median_rounds(
      rounds, {{"scan_untracked_content",
                [&](int) {
                  bench::reset_peak_rss();
                  const auto start = bench::Clock::now();
                  const auto result = tolvar::mods::scan_untracked_content(instance, provider);
                  const double seconds = bench::seconds_since(start);
                  peak = std::max(peak, bench::status_value("VmHWM:"));
                  unidentified = result.unidentified.size();
                  return seconds;
                }},
               {"xargs openssl sha1", [&](int) { return bench::run_timed(theirs_command); }},
               {"its process starts", [&](int) { return bench::run_timed(starts_command); }}});
  const double ours = times[0].median(), total = times[1].median();
  const double theirs = std::max(total - times[2].median(), 1e-6);
  server.stop();

  std::printf(
      "scan of %d jars (%d MB), medians: scan_untracked_content %.3f s (%zu unidentified, peak RSS %.1f MB), "
      "xargs -P$(nproc) openssl dgst -sha1 %.3f s (%.3f s with its process starts), ratio %.2f\n",
      jars, jars * mb_per_jar, ours, unidentified, peak / 1024.0, theirs, total, ours / theirs);
  const bool ok = ours <= 1.2 * theirs;
  std::printf("%s\n", ok ? "within target" : "OVER TARGET");
  return 0;
}
