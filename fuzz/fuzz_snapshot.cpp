// Restoring a snapshot archive of arbitrary bytes into a sandboxed game folder. Either CommandError with the
// game folder as it was, or the archive's entries in place of its old ones with saves/ kept; nothing is
// written outside the sandbox base and nothing is left beside the game folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sandbox_files.hpp"
#include "services/evolution/snapshots.hpp"
#include "util/command_error.hpp"

namespace {

constexpr std::string_view kOptions = "version:3465\n";
constexpr std::string_view kLevel = "level.dat of the kept world";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Sandbox sandbox;
  sandbox.write_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto game = sandbox.base() / "game";
  fuzz::put_file(game / "options.txt", kOptions);
  fuzz::put_file(game / "saves" / "World" / "level.dat", kLevel);
  bool restored = true;
  try {
    tolvar::evolution::extract_snapshot_archive(sandbox.input(), game);
  } catch (const tolvar::CommandError&) {
    restored = false;
  }
  if (!restored && fuzz::read_whole(game / "options.txt") != kOptions) __builtin_trap();
  if (fuzz::read_whole(game / "saves" / "World" / "level.dat") != kLevel) __builtin_trap();
  // Only the game folder is left in the base: no unpack folder and no folder of replaced entries.
  for (const auto& entry : fuzz::stdfs::directory_iterator(sandbox.base()))
    if (entry.path() != game) __builtin_trap();
  sandbox.check();
  return 0;
}
