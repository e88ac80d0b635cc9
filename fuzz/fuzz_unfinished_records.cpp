// The data folder's records of unfinished work, of arbitrary bytes, settled as the start-up settles them: the
// first byte's lowest bit picks a copy's record (unfinished-copies/<uuid>, settle_unfinished_copies) or an
// export's (unfinished-exports/<uuid>, remove_unfinished_exports), the rest the moment a kill left the copy
// at. Records may name the layout's folders (sandbox_files.hpp's tokens). Nothing escapes; everything
// outside the instances folder but the export's own files stays as it was, and so does the stored game
// folder unless the record names it by identity; the copy's folder always goes, a copy placed or a folder
// claimed for it only when the record names it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/instance/instance_copy.hpp"
#include "services/instance/instance_leftovers.hpp"

namespace {

namespace stdfs = fuzz::stdfs;

constexpr std::string_view kRecord = "3f1c2d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool copy = (data[0] & 1) == 0;
  const unsigned moment = (data[0] >> 1) % 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::Sandbox sandbox;
  const stdfs::path base = sandbox.base();
  const stdfs::path data_dir = base / "data";
  const stdfs::path instances = data_dir / "instances";
  const stdfs::path world = instances / "World";
  const stdfs::path copy_dir = instances / (".copy-" + std::string(kRecord));
  const stdfs::path placed = instances / "Copy";
  const stdfs::path outside = base / "outside";
  const stdfs::path exports = base / "exports";
  const stdfs::path export_temp = exports / (".pack.zip." + std::string(kRecord) + ".tmp");
  fuzz::put_file(world / "options.txt", "stored options");
  fuzz::put_file(world / "saves" / "W" / "level.dat", "stored world");
  fuzz::put_folder(instances / "Empty");
  fuzz::put_file(outside / "Full" / "keep.txt", "outside");
  fuzz::put_folder(outside / "Empty");
  fuzz::put_file(copy_dir / "options.txt", "copied options");
  fuzz::put_file(exports / "pack.zip", "an earlier export");
  fuzz::put_file(export_temp / "pack.zip", "half an export");
  fuzz::put_file(export_temp / "pack.zip.a1B2c3", "the zip writer's file");
  fuzz::put_file(export_temp / "notes.txt", "not the export's");

  // Tokens: 0 the copy, 1 the stored game folder, 2 and 4 folders outside the data folder, 3 an empty
  // folder in the instances folder, 5 the instances folder.
  std::vector<fuzz::Stamp> named;
  for (const stdfs::path& p :
       {copy_dir, world, outside / "Full", instances / "Empty", outside / "Empty", instances})
    named.push_back(fuzz::stamp_of(p));
  // A copy's moments: 0 being copied; 1 a folder claimed for it; 2 moved into that folder.
  if (moment >= 1) fuzz::put_folder(placed);
  if (moment >= 2) {
    stdfs::remove(placed);
    stdfs::rename(copy_dir, placed);
  }
  const std::string record = fuzz::expand_tokens(text, base, named);
  fuzz::put_file(data_dir / (copy ? "unfinished-copies" : "unfinished-exports") / kRecord, record);

  const auto world_before = fuzz::tree_of(world);
  const auto outside_before = fuzz::tree_of(outside);
  std::vector<tolvar::instance::MinecraftInstance> stored(1);
  stored[0].id = "stored";
  stored[0].name = "World";
  stored[0].minecraft_version = "1.20.1";
  stored[0].game_dir = world.string();
  try {
    (void)tolvar::instance::settle_unfinished_copies(data_dir, stored);
    (void)tolvar::instance::remove_unfinished_exports(data_dir);
  } catch (...) {
    __builtin_trap();  // neither throws
  }

  // The stored game folder goes only where the record names it with its identity (as it names a copy).
  if (fuzz::tree_of(outside) != outside_before) __builtin_trap();
  if (fuzz::tree_of(world) != world_before && !(copy && fuzz::names_inode(text, 1))) __builtin_trap();
  if (copy && stdfs::exists(copy_dir)) __builtin_trap();
  if (!stdfs::exists(instances / "Empty") && record.find("/instances/Empty") == std::string::npos)
    __builtin_trap();
  if (moment >= 1 && !stdfs::exists(placed) && record.find("/instances/Copy") == std::string::npos)
    __builtin_trap();
  if (stdfs::exists(placed) && moment == 2 && fuzz::read_whole(placed / "options.txt") != "copied options")
    __builtin_trap();
  if (!stdfs::exists(instances)) __builtin_trap();
  for (const auto& entry : stdfs::directory_iterator(instances)) {
    const stdfs::path& p = entry.path();
    if (p != world && p != placed && p != instances / "Empty" && p != copy_dir) __builtin_trap();
  }
  // The export's own files go only with its record; the user's stay.
  if (fuzz::read_whole(exports / "pack.zip") != "an earlier export") __builtin_trap();
  if (fuzz::read_whole(export_temp / "notes.txt") != "not the export's") __builtin_trap();
  if (copy && !stdfs::exists(export_temp / "pack.zip")) __builtin_trap();
  for (const auto& entry : stdfs::directory_iterator(base)) {
    const stdfs::path& p = entry.path();
    if (p != data_dir && p != outside && p != exports) __builtin_trap();
  }
  sandbox.check();
  return 0;
}
