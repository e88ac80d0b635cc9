// Other launchers' files as the import scan finds them: the first byte picks mmc-pack.json, instance.cfg,
// launcher_profiles.json (then, after a NUL byte, the version file it names) or minecraftinstance.json; the
// rest is that file, placed in a sandboxed launcher folder. The scan never throws; every instance it finds
// lies inside the sandbox (unless a launcher profile names its own game folder) and reads back from its JSON
// form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sandbox_files.hpp"
#include "services/import/app_instances.hpp"
#include "services/import/discovered_instance.hpp"
#include "services/import/prism_instances.hpp"
#include "services/import/vanilla_style.hpp"
#include "util/json.hpp"

namespace {

namespace import = tolvar::import;

constexpr std::string_view kPlainPack =
    R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
    R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.0"}],"formatVersion":1})";
constexpr std::string_view kPlainVersion = R"({"id":"fabric-loader-0.15.0-1.20.1","inheritsFrom":"1.20.1",)"
                                           R"("libraries":[{"name":"net.fabricmc:fabric-loader:0.15.0"}]})";

void check_found(const std::vector<import::DiscoveredInstance>& found, const fuzz::stdfs::path& base,
                 bool paths_inside) {
  for (const auto& d : found) {
    if (paths_inside && (!fuzz::really_inside(base, d.game_dir) || !fuzz::really_inside(base, d.root_path)))
      __builtin_trap();
    if (import::read_discovered_instance(import::serialize_discovered_instance(d)) != d) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::Sandbox sandbox;
  const auto& base = sandbox.base();
  switch (data[0] % 4) {
    case 0: {
      try {
        (void)import::mmc_pack_versions(import::parse_mmc_pack(text));
      } catch (const tolvar::JsonError& e) {
        (void)e.describe_without_values();
      }
      fuzz::put_file(base / "instances" / "Pack" / "mmc-pack.json", text);
      fuzz::put_folder(base / "instances" / "Pack" / "minecraft");
      check_found(import::discover_prism_instances(base), base, true);
      break;
    }
    case 1: {
      fuzz::put_file(base / "instances" / "Pack" / "mmc-pack.json", kPlainPack);
      fuzz::put_file(base / "instances" / "Pack" / "instance.cfg", text);
      fuzz::put_folder(base / "instances" / "Pack" / ".minecraft");
      const auto found = import::discover_prism_instances(base);
      if (found.size() != 1) __builtin_trap();
      check_found(found, base, true);
      break;
    }
    case 2: {
      const auto split = text.find('\0');
      fuzz::put_file(base / "launcher_profiles.json", text.substr(0, split));
      const std::string_view version =
          split == std::string_view::npos ? kPlainVersion : text.substr(split + 1);
      fuzz::put_file(base / "versions" / "fabric" / "fabric.json", version);
      fuzz::put_file(base / "versions" / "1.20.1" / "1.20.1.json", R"({"id":"1.20.1"})");
      fuzz::put_file(base / "versions" / "1.20.1" / "1.20.1.jar", "");
      check_found(import::discover_vanilla_style_instances(base, import::DiscoveredInstanceSource::tlauncher),
                  base, false);
      check_found(import::discover_sklauncher_instances(base), base, false);
      break;
    }
    default: {
      fuzz::put_file(base / "Instances" / "Pack" / "minecraftinstance.json", text);
      check_found(import::discover_curseforge_instances(base), base, true);
      break;
    }
  }
  sandbox.check();
  return 0;
}
