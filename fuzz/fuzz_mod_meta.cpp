// Mod ids from a jar's metadata: the first byte picks fabric.mod.json, quilt.mod.json, META-INF/mods.toml or
// META-INF/neoforge.mods.toml, stored in a jar built here from the rest (or, with bit 0x80, the rest is the
// whole jar). The reader never fails; its ids are lower case, sorted and distinct.
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sandbox_files.hpp"
#include "services/mods/jar_mod_ids.hpp"

namespace {

constexpr const char* kEntries[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/mods.toml",
                                    "META-INF/neoforge.mods.toml"};

void write_jar(const fuzz::stdfs::path& jar, const char* entry, std::string_view bytes) {
  int code = 0;
  zip_t* z = zip_open(jar.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) std::abort();
  zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  const zip_int64_t index = source ? zip_file_add(z, entry, source, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0 || zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
    std::abort();
  if (zip_close(z) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::Sandbox sandbox;
  const auto jar = sandbox.base() / "mods" / "fuzz.jar";
  fuzz::put_folder(jar.parent_path());
  if (data[0] & 0x80) {
    fuzz::put_file(jar, rest);
  } else {
    write_jar(jar, kEntries[data[0] % 4], rest);
  }
  const auto ids = tolvar::mods::read_jar_mod_ids(jar);
  if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    __builtin_trap();
  for (const auto& id : ids)
    if (std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) __builtin_trap();
  tolvar::instance::MinecraftInstance game;
  game.game_dir = sandbox.base().string();
  const auto scanned = tolvar::mods::scan_mod_jar_ids(game);
  if (scanned.size() != 1 || scanned[0].mod_ids != ids) __builtin_trap();
  (void)tolvar::mods::find_entry_by_mod_id(scanned, "Sodium_Extra");
  sandbox.check();
  return 0;
}
