// Saved-skin library listing: list_saved_skins (manifest read, every PNG read and base64-encoded, answer
// written as compact JSON) over 1,000 stored 64×64 skins, compared with coreutils `base64` over the same
// files, its process starts (the same command over no file) taken off. Medians of rounds whose order turns.
// The listing should stay within 3× of base64.
// Usage: bench_skins [--skins N] [--runs N]
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "harness/bench_harness.hpp"
#include "services/skins/skin_library.hpp"
#include "services/skins/skin_manifest.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace {

using namespace tolvar;

// A 64×64 PNG header followed by ~3 KB of incompressible bytes, the size of a typical skin file.
std::string skin_file(std::mt19937& rng) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x40\x08\x06\0\0\0", 29);
  for (int i = 0; i < 3000; ++i) out.push_back(static_cast<char>(rng() & 0xFF));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = bench::int_flag(argc, argv, "--skins", 1000);
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 9));
  const bench::ScratchDir scratch("tolvar-skins-bench-");
  const auto& data = scratch.path();
  const std::string profile = "bench-profile";
  std::mt19937 rng(7);
  skins::SkinManifest manifest;
  for (int i = 0; i < count; ++i) {
    skins::SavedSkin skin{
        "skin" + std::to_string(i), "Skin " + std::to_string(i), "classic", 1700000000, false, std::nullopt};
    fs::create_dirs(skins::profile_skins_dir(data, profile));
    fs::write_atomic(skins::saved_skin_path(data, profile, skin.id), skin_file(rng));
    manifest.skins.push_back(std::move(skin));
  }
  skins::save_skin_manifest(data, profile, manifest);

  std::size_t answer_bytes = 0;
  const std::string dir = bench::shell_quote(skins::profile_skins_dir(data, profile).string());
  const auto shell = [](const std::string& command) {
    return [command](int) {
      return bench::time_of([&] {
        if (bench::run_command(command) != 0) std::fprintf(stderr, "base64 failed: %s\n", command.c_str());
      });
    };
  };
  const auto times = bench::median_rounds(
      runs,
      {{"list_saved_skins",
        [&](int) {
          return bench::time_of(
              [&] { answer_bytes = json::dump_compact(skins::list_saved_skins(data, profile)).size(); });
        }},
       {"cat | base64", shell("cd " + dir + " && cat *.png | base64 -w0 > /dev/null")},
       {"cat | base64 of nothing", shell("cd " + dir + " && cat /dev/null | base64 -w0 > /dev/null")}},
      true);
  const double ours = times[0].median() * 1e3;
  const double total = times[1].median() * 1e3;
  const double theirs = std::max(total - times[2].median() * 1e3, 1e-3);
  std::printf("list_saved_skins, %d skins: %.1f ms (answer %zu bytes), medians of %d rounds\n", count, ours,
              answer_bytes, runs);
  std::printf("cat | base64 over the same files: %.1f ms (%.1f ms with its process starts)\n", theirs, total);
  std::printf("ratio %.2f (target: within 3x) %s\n", ours / theirs, ours <= 3 * theirs ? "ok" : "OVER");
  return 0;
}
