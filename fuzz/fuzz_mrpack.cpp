// The .mrpack manifest on arbitrary bytes: as the manifest text (even first byte) or as the whole pack
// (odd). It reads or throws CommandError; a read pack's files land only inside the game folder, and the
// pack checks answer or throw CommandError.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "extract_check.hpp"
#include "fuzz_input.hpp"
#include "services/modpack/mrpack_index.hpp"
#include "util/command_error.hpp"
#include "util/path_guard.hpp"

namespace modpack = tolvar::modpack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input;
  if (!fuzz::split(data, size, input)) return 0;
  // Never created: the join meets no link on the way.
  static const std::filesystem::path game_dir = "/nonexistent-tolvar-fuzz/instances/pack";
  const bool whole_pack = (input.selector & 1) != 0;
  modpack::MrpackIndex index;
  try {
    index = whole_pack ? modpack::read_mrpack_index(input.rest) : modpack::parse_mrpack_manifest(input.rest);
  } catch (const tolvar::CommandError&) {
    return 0;
  }
  (void)modpack::modpack_loader(index);
  (void)modpack::pack_game_version(index);
  const std::string marker = modpack::file_marker("https://cdn.modrinth.com/");
  for (const auto& file : index.files) {
    (void)modpack::is_installed_file(file);
    for (const auto& url : file.downloads) (void)modpack::modrinth_ids_from_url(url, marker);
    if (modpack::client_unsupported(file)) continue;
    const auto target = tolvar::join_within_base(game_dir, file.path);
    if (target && !fuzz::within(game_dir, *target)) __builtin_trap();
  }
  try {
    modpack::check_pack_safety(index, whole_pack ? input.rest : std::string_view(), "http://127.0.0.1:9/cdn");
  } catch (const tolvar::CommandError&) {
  }
  return 0;
}
