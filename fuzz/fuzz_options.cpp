// options.txt through the resource-pack order: the order read from it, then a pack added and taken out again.
// A change either fails with CommandError and leaves the file as it was, or keeps every other line and
// entry: the order read back is the old one with the pack put before the first file pack.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/mods/content_toggle.hpp"
#include "util/command_error.hpp"

namespace {

namespace instance = tolvar::instance;
namespace mods = tolvar::mods;

// The lines other than the resourcePacks one, each without its final carriage returns: the writer ends every
// line with a bare line feed.
std::vector<std::string> other_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("resourcePacks:")) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Nothing but options.txt in the game folder (no temporary file left behind).
void check_folder(const fuzz::Sandbox& sandbox) {
  sandbox.check();
  for (const auto& entry : fuzz::stdfs::directory_iterator(sandbox.base()))
    if (entry.path().filename() != "options.txt") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // One game folder for the whole run: the content lock is kept per folder for the life of the process.
  static const fuzz::Sandbox sandbox;
  const auto options = sandbox.base() / "options.txt";
  fuzz::put_file(options, text);
  instance::MinecraftInstance game;
  game.id = "fuzz";
  game.game_dir = sandbox.base().string();

  const std::vector<std::string> before = mods::read_resourcepack_order(game);
  const std::string added = "file/fuzz pack \"1\".zip";
  std::vector<std::string> expected = before;
  if (std::find(expected.begin(), expected.end(), added) == expected.end()) {
    auto first_file = std::find_if(expected.begin(), expected.end(),
                                   [](const std::string& e) { return e.starts_with("file/"); });
    expected.insert(first_file, added);
  }
  try {
    mods::add_resourcepack_to_order(game, "fuzz pack \"1\".zip");
  } catch (const tolvar::CommandError&) {
    if (fuzz::read_whole(options) != text) __builtin_trap();  // a refused change keeps the file
    check_folder(sandbox);
    return 0;
  }
  const std::string written = fuzz::read_whole(options);
  if (mods::read_resourcepack_order(game) != expected) __builtin_trap();
  if (other_lines(written) != other_lines(text)) __builtin_trap();
  try {
    mods::remove_resourcepack_from_order(game, "fuzz pack \"1\".zip");
  } catch (const tolvar::CommandError&) {
    // An entry the writer refuses (a carriage return inside it) may already be in the file.
    if (fuzz::read_whole(options) != written) __builtin_trap();
    check_folder(sandbox);
    return 0;
  }
  std::erase(expected, added);
  if (mods::read_resourcepack_order(game) != expected) __builtin_trap();
  check_folder(sandbox);
  return 0;
}
