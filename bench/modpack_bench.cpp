// bench_modpack: installs a pack of N small jars plus a large override world from a loopback server that
// adds a delay to every reply: ours downloads the .mrpack (fetch_pack_archive: both digests checked), reads
// its manifest, checks it and installs its files (install_mrpack_files). The peer does what a person would
// with the same files from the same server, checking what ours checks: `curl` for the pack through OpenSSL's
// SHA-1 and SHA-512 as it is written, both compared with the listed digests, then `curl --parallel
// --parallel-max 48` for the jars, each finished jar's SHA-1 and SHA-512 compared with the manifest's, side
// by side with `unzip -q` of the overrides. Sides alternate which goes first, round by round; each round
// starts from empty folders (our download cache included); after each run (untimed) every jar and override
// file a side wrote is checked by digest. Reports the median of each side, their ratio, and our peak
// resident memory above the start against the pack size. The server runs in a child process so its memory
// is not counted. Judges no figure; exits 1 when a side failed or wrote a file wrong.
//
//   bench_modpack [--jars N] [--world-mb N] [--delay-ms N] [--rounds N]
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/event_sink.hpp"
#include "harness/bench_harness.hpp"
#include "harness/curl_peer.hpp"
#include "services/download/download_manager.hpp"
#include "services/modpack/modpack_service.hpp"
#include "services/modpack/mrpack_index.hpp"
#include "services/modpack/mrpack_install.hpp"
#include "services/modpack/pack_archive.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace bench = tolvar::bench;

struct Options {
  int jars = 300;
  int world_mb = 200;
  int delay_ms = 20;
  int rounds = 3;
};

// Writes the jars under root/data/... and the pack (manifest + stored override world) at root/pack.mrpack;
// answers the jars as curl fetches them into an instance's mods folder, with their listed digests, and puts
// the override files (their paths below overrides/, their SHA-1) into `overrides`.
std::vector<bench::CurlFile> make_pack(const stdfs::path& root, const std::string& base,
                                       const Options& options, std::vector<bench::CurlFile>& overrides) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> jar_size(8 * 1024, 64 * 1024);
  std::vector<bench::CurlFile> jars;
  tolvar::Json files = tolvar::Json::array();
  for (int i = 0; i < options.jars; ++i) {
    const std::string n = std::to_string(i);
    const std::string rel = "data/P" + n + "/versions/V" + n + "/mod" + n + ".jar";
    const std::string bytes = bench::random_bytes(rng, jar_size(rng));
    stdfs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
    jars.push_back(
        {base + "/" + rel, "mod" + n + ".jar", tolvar::sha1_hex(bytes), tolvar::sha512_hex(bytes)});
    files.push_back({{"path", "mods/mod" + n + ".jar"},
                     {"hashes", {{"sha1", jars.back().sha1}, {"sha512", jars.back().sha512}}},
                     {"downloads", {base + "/" + rel}}});
  }
  const tolvar::Json manifest = {{"game", "minecraft"},
                                 {"name", "Bench"},
                                 {"files", files},
                                 {"dependencies", {{"minecraft", "1.20.1"}}}};
  const std::string manifest_text = manifest.dump();

  int error = 0;
  zip_t* zip = zip_open((root / "pack.mrpack").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  std::vector<std::string> keep;  // libzip reads the buffers at close
  keep.reserve(static_cast<std::size_t>(options.world_mb) + 1);
  auto add = [&](const std::string& name, std::string data) {
    keep.push_back(std::move(data));
    zip_source_t* src = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  add("modrinth.index.json", manifest_text);
  for (int i = 0; i < options.world_mb; ++i) {
    const std::string rel = "saves/World/region/r." + std::to_string(i) + ".mca";
    std::string bytes = bench::random_bytes(rng, 1 << 20);
    overrides.push_back({{}, rel, tolvar::sha1_hex(bytes), {}});
    add("overrides/" + rel, std::move(bytes));
  }
  zip_close(zip);
  return jars;
}

// The first word of the file at `path` (a digest tool's answer), or an empty text.
std::string first_word(const stdfs::path& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// Throws SideFailed when `dir` lacks one of `files` or holds one with another digest.
void check_files(const std::string& side, const std::vector<bench::CurlFile>& files, const stdfs::path& dir) {
  const std::string fault = bench::files_fault(files, dir);
  if (!fault.empty()) throw bench::SideFailed(side + "'s files fail their check: " + fault);
}

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--jars", "--world-mb", "--delay-ms", "--rounds"}, {},
                     "bench_modpack [--jars N] [--world-mb N] [--delay-ms N] [--rounds N]");
  Options options;
  options.jars = bench::int_flag(argc, argv, "--jars", options.jars);
  options.world_mb = bench::int_flag(argc, argv, "--world-mb", options.world_mb);
  options.delay_ms = bench::int_flag(argc, argv, "--delay-ms", options.delay_ms);
  options.rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", options.rounds));
  const bench::ScratchDir root("bench_modpack_");
  stdfs::create_directories(root / "www");
  const bench::ChildFolderServer server(root / "www",
                                        {.threads = 128, .backlog = 1024, .delay_ms = options.delay_ms});
  const std::string& base = server.origin();

  std::vector<bench::CurlFile> overrides;
  const auto jars = make_pack(root / "www", base, options, overrides);
  const stdfs::path pack = root / "www" / "pack.mrpack";
  const double pack_mb = static_cast<double>(stdfs::file_size(pack)) / 1048576.0;
  std::printf("pack: %d jars, %.1f MB, %d ms per reply, %d rounds\n", options.jars, pack_mb, options.delay_ms,
              options.rounds);
  tolvar::content::ModFile pack_file;
  pack_file.url = base + "/pack.mrpack";
  pack_file.sha1 = tolvar::hash_file_hex(tolvar::HashAlgorithm::sha1, pack);
  pack_file.sha512 = tolvar::hash_file_hex(tolvar::HashAlgorithm::sha512, pack);  // also warms the page cache

  const long start_kb = bench::status_value("VmRSS:");
  long peak_kb = start_kb;
  const auto ours_once = [&](int round) {
    const stdfs::path side = root / ("ours" + std::to_string(round));
    bench::Sampler sampler;
    const auto start = bench::Clock::now();
    double fetched = 0;
    {
      tolvar::download::DownloadManager manager(std::make_shared<tolvar::NullEventSink>(), side / "data");
      const auto archive =
          tolvar::modpack::fetch_pack_archive(manager, side / "data" / "temp", pack_file, "bench (modpack)");
      fetched = bench::seconds_since(start);
      const auto index = tolvar::modpack::read_mrpack_index(archive.get());
      tolvar::modpack::check_pack_safety(index, archive.get(), base);
      tolvar::instance::MinecraftInstance instance;
      instance.id = "bench";
      instance.minecraft_version = "1.20.1";
      instance.game_dir = (side / "game").string();
      stdfs::create_directories(instance.game_dir);
      tolvar::modpack::install_mrpack_files({manager, base, false}, index, archive.get(), instance);
    }
    const double seconds = bench::seconds_since(start);
    sampler.finish();
    peak_kb = std::max(peak_kb, sampler.peak_rss_kib());
    std::printf("  ours: pack fetched and checked in %.3f s\n", fetched);
    check_files("ours (jars)", jars, side / "game" / "mods");
    check_files("ours (overrides)", overrides, side / "game");
    std::error_code ec;
    stdfs::remove_all(side, ec);
    return seconds;
  };

  // The pack streamed through both digest tools while it is written, then checked; then the jars with their
  // digests checked as each arrives, beside unzip -q of the overrides.
  const auto peer_once = [&](int round) {
    const stdfs::path side = root / ("peer" + std::to_string(round));
    const stdfs::path game = side / "game";
    stdfs::create_directories(game);
    const auto q = [&](const char* name) { return bench::shell_quote((side / name).string()); };
    // The second hasher reads a FIFO that tee also writes; the shell waits for it.
    const std::string pack_fetch =
        "set -o pipefail; mkfifo " + q("pack.fifo") + " && { openssl dgst -sha512 -r < " + q("pack.fifo") +
        " > " + q("pack.sha512") + " & } && curl --no-progress-meter --fail " +
        bench::shell_quote(base + "/pack.mrpack") + " | tee " + q("pack.mrpack") + " " + q("pack.fifo") +
        " | openssl dgst -sha1 -r > " + q("pack.sha1") + " && wait $!";
    const auto start = bench::Clock::now();
    const bool fetched = bench::run_program({"bash", "-c", pack_fetch}).ok;
    const bool pack_ok = fetched && first_word(side / "pack.sha1") == pack_file.sha1 &&
                         first_word(side / "pack.sha512") == pack_file.sha512;
    bool jars_ok = false;
    std::thread jar_fetch([&] { jars_ok = bench::run_curl(jars, game / "mods", true).ok; });
    const bool unzip_ok = bench::run_program({"unzip", "-q", "-o", (side / "pack.mrpack").string(),
                                              "overrides/*", "-d", game.string()})
                              .ok;
    jar_fetch.join();
    const double seconds = bench::seconds_since(start);
    if (!pack_ok || !jars_ok || !unzip_ok) {
      throw bench::SideFailed(std::string("the peer failed: pack ") +
                              (pack_ok ? "ok" : "failed or not matching") + ", jars " +
                              (jars_ok ? "ok" : "failed") + ", unzip " + (unzip_ok ? "ok" : "failed"));
    }
    check_files("the peer (jars)", jars, game / "mods");
    check_files("the peer (overrides)", overrides, game / "overrides");
    std::error_code ec;
    stdfs::remove_all(side, ec);
    return seconds;
  };

  const auto times = bench::median_rounds(options.rounds, {{"ours", ours_once}, {"peer", peer_once}});
  const double ours = times[0].median();
  const double peer = times[1].median();
  std::printf("medians of %d rounds:\n", options.rounds);
  std::printf("  ours (fetch + install_mrpack_files)  %7.3f s  peak RSS %.1f MB (start %.1f MB)\n", ours,
              peak_kb / 1024.0, start_kb / 1024.0);
  std::printf("  peer (curl | openssl sha1, sha512; curl -P48 | openssl sha1, sha512 & unzip -q)  %7.3f s\n",
              peer);
  std::printf("time ratio %.2f (target at most 1.25)\n", ours / peer);
  std::printf("peak RSS above start %.1f MB against a %.1f MB pack\n", (peak_kb - start_kb) / 1024.0,
              pack_mb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
