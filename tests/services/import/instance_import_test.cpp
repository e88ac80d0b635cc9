// The import's "local:" records for the mod jars a copy brought along.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>

#include "services/import/instance_import.hpp"
#include "services/import/prism_instances.hpp"
#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using mods::InstalledMod;

// The loader and game version set here return in the expected record below, because a local jar
// takes both from the instance it lies in.
instance::MinecraftInstance instance_at(const stdfs::path& dir) {
  instance::MinecraftInstance i;
  i.id = "i";
  i.name = "N";
  i.minecraft_version = "1.20.1";
  i.loader = instance::LoaderKind::quilt;
  i.game_dir = dir.string();
  return i;
}

TEST(RecordLocalJars, JarFilesAndFoldersOnce) {
  test::TempDir dir;
  const stdfs::path mods = dir / "mods";
  // The ending is matched without regard to case, so "Lithium.JAR" counts. ".jar" has no name
  // before its ending, "iris.jar.disabled" ends differently, and "off.jar" lies one folder deeper;
  // none of these three gets a record. The files hold just "PK", so a record must not need a
  // readable archive.
  for (const char* name : {"sodium.jar", "Lithium.JAR", "create.tar.jar", ".jar", "readme.txt", "noext",
                           "iris.jar.disabled", "listed.jar", ".disabled/off.jar"})
    test::write_text(mods / name, "PK");
  // A folder whose name ends in ".jar" is recorded like a file.
  stdfs::create_directories(mods / "exploded.jar");
  const auto inst = instance_at(dir.path());
  // This entry differs from a local record in project, type and enabled state, yet its file name
  // is enough to count "listed.jar" as known. It must come through unchanged and gain no second
  // record.
  InstalledMod listed;
  listed.id = "old";
  listed.project_id = "AANobbMI";
  listed.project_type = content::ProjectType::resourcepack;
  listed.file_name = "listed.jar";
  listed.enabled = false;
  mods::save_installed_mods(inst, {listed});

  record_local_jars(inst);
  auto mods_list = mods::load_installed_mods(inst);
  // One entry that was there before plus four new ones. The old entry keeps index 0; the new ones
  // follow in whatever order the folder listing gives, so they are looked up by file name from
  // index 1 on.
  ASSERT_EQ(mods_list.size(), 5u);
  EXPECT_EQ(mods_list[0], listed);
  std::map<std::string, InstalledMod> by_file;
  for (std::size_t i = 1; i < mods_list.size(); ++i) by_file[mods_list[i].file_name] = mods_list[i];
  EXPECT_EQ(by_file.size(), 4u);
  for (const char* name : {"sodium.jar", "Lithium.JAR", "create.tar.jar", "exploded.jar"})
    EXPECT_TRUE(by_file.contains(name)) << name;

  const InstalledMod& mod = by_file["create.tar.jar"];
  // The pattern is that of a random version 4 UUID in lower case: the third group starts with 4
  // and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      mod.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  InstalledMod expected;
  expected.id = mod.id;
  expected.project_id = "local:create.tar.jar";
  expected.version_id = "";
  expected.source = content::ContentSource::modrinth;
  expected.project_type = content::ProjectType::mod;
  // Only the last ending is removed for the display name, so "create.tar.jar" becomes
  // "create.tar", while the project id keeps the whole file name after "local:".
  expected.name = "create.tar";
  expected.version_number = "unknown";
  expected.loader = "quilt";
  expected.minecraft_version = "1.20.1";
  expected.file_name = "create.tar.jar";
  expected.enabled = true;
  // The id and the time differ on each run, so both are taken from the record itself and checked
  // separately; the lower bound catches a time left at zero.
  expected.installed_at = mod.installed_at;
  EXPECT_EQ(mod, expected);
  EXPECT_GT(mod.installed_at, 1'700'000'000u);

  // A second pass finds every jar listed.
  record_local_jars(inst);
  EXPECT_EQ(mods::load_installed_mods(inst).size(), 5u);
}

TEST(RecordLocalJars, NoModsFolderNoFile) {
  test::TempDir dir;
  record_local_jars(instance_at(dir.path()));
  // With nothing to record, not even an empty list may be written.
  EXPECT_FALSE(stdfs::exists(dir / "tolvar_mods.json"));
}

// The java on PATH, as the machine's own runtime.
std::optional<stdfs::path> java_on_path() {
  const char* path = std::getenv("PATH");
  // `getenv` may return null, which is treated like an empty PATH. The view points into the
  // environment's own text, so nothing may change PATH during the loop.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const stdfs::path candidate = stdfs::path(rest.substr(0, colon)) / "java";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // After the last entry the loop must stop here: `npos + 1` wraps to 0, so nothing would be
    // removed and the same entry would be tried forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

TEST(ImportInstance, PrismInstanceBringsItsJavaSettings) {
  // The real MultiMC instance.cfg (tests/fixtures/launchers) overrides the JVM arguments; its Windows Java
  // path is not switched on. A second copy also overrides memory and the Java path, to this machine's java.
  const auto java = java_on_path();
  ASSERT_TRUE(java) << "a java on PATH";
  const stdfs::path real = stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "multimc-instance";
  test::TempDir tmp;
  const std::string cfg = test::read_text(real / "instance.cfg");
  // `regex_replace` returns the text unchanged when nothing matches, so these edits rely on the
  // exact settings in the fixture. If the fixture changes, the memory and path checks at the end
  // of the test fail.
  std::string overridden = std::regex_replace(cfg, std::regex("OverrideMemory=false"), "OverrideMemory=true");
  overridden = std::regex_replace(overridden, std::regex("MaxMemAlloc=16384"), "MaxMemAlloc=2048");
  overridden =
      std::regex_replace(overridden, std::regex("OverrideJavaLocation=false"), "OverrideJavaLocation=true");
  overridden = std::regex_replace(overridden, std::regex("JavaPath=[^\n]*"), "JavaPath=" + java->string());
  for (const auto& [name, text] : {std::pair{"plain", cfg}, std::pair{"overridden", overridden}}) {
    const stdfs::path dir = tmp / "prism" / "instances" / name;
    test::write_text(dir / "instance.cfg", text);
    test::write_text(dir / "mmc-pack.json", test::read_text(real / "mmc-pack.json"));
    test::write_text(dir / ".minecraft" / "options.txt", "fov:0.0\n");
  }
  auto found = discover_prism_instances(tmp / "prism");
  ASSERT_EQ(found.size(), 2u);
  // Both folders have the same parent, so the length of the path decides: "overridden" has ten
  // letters and "plain" five. The longer path comes first, which makes `found[0]` the overridden
  // instance.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.root_path.size() > b.root_path.size(); });

  const stdfs::path data = tmp / "data";
  instance::InstanceStore store(data / "instances.json", {}, data);
  const std::string args =
      "-XX:+UseG1GC -XX:+DisableExplicitGC -XX:MaxGCPauseMillis=10 -XX:SoftRefLRUPolicyMSPerMB=10000 "
      "-Dlog4j.configurationFile=customlogging.xml";
  const auto overridden_made = import_instance(store, found[0], "127.0.0.1:25565");
  const auto plain_made = import_instance(store, found[1], "127.0.0.1:25565");
  // The instances are read back from the store by id, so the checks cover what was stored and not
  // just what the import returned.
  const auto stored_overridden = store.get(overridden_made.id);
  const auto stored_plain = store.get(plain_made.id);
  ASSERT_TRUE(stored_overridden && stored_plain);
  EXPECT_EQ(stored_overridden->java_args, args);
  EXPECT_EQ(stored_overridden->memory_mb, 2048u);
  EXPECT_EQ(stored_overridden->java_path, java->string());
  EXPECT_EQ(stored_plain->java_args, args);
  // Without a memory override the instance gets the default amount, and the Java path stays unset,
  // although the file holds a value for each.
  EXPECT_EQ(stored_plain->memory_mb, instance::default_memory_mb());
  EXPECT_EQ(stored_plain->java_path, std::nullopt);
}

}  // namespace
}  // namespace tolvar::import
