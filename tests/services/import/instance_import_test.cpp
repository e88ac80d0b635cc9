// The import's "local:" records for the mod jars a copy brought along.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "services/import/instance_import.hpp"
#include "services/instance/installed_content.hpp"
#include "support/sandbox.hpp"
#include "util/fs.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using instance::InstalledMod;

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
  for (const char* name : {"sodium.jar", "Lithium.JAR", "create.tar.jar", ".jar", "readme.txt", "noext",
                           "iris.jar.disabled", "listed.jar", ".disabled/off.jar"})
    test::write_text(mods / name, "PK");
  stdfs::create_directories(mods / "exploded.jar");
  const auto inst = instance_at(dir.path());
  InstalledMod listed;
  listed.id = "old";
  listed.project_id = "AANobbMI";
  listed.project_type = content::ProjectType::resourcepack;
  listed.file_name = "listed.jar";
  listed.enabled = false;
  instance::save_installed_mods(inst, {listed});

  record_local_jars(inst);
  auto mods_list = instance::load_installed_mods(inst);
  ASSERT_EQ(mods_list.size(), 5u);
  EXPECT_EQ(mods_list[0], listed);
  std::map<std::string, InstalledMod> by_file;
  for (std::size_t i = 1; i < mods_list.size(); ++i) by_file[mods_list[i].file_name] = mods_list[i];
  EXPECT_EQ(by_file.size(), 4u);
  for (const char* name : {"sodium.jar", "Lithium.JAR", "create.tar.jar", "exploded.jar"})
    EXPECT_TRUE(by_file.contains(name)) << name;

  const InstalledMod& mod = by_file["create.tar.jar"];
  EXPECT_TRUE(std::regex_match(
      mod.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  InstalledMod expected;
  expected.id = mod.id;
  expected.project_id = "local:create.tar.jar";
  expected.version_id = "";
  expected.source = content::ContentSource::modrinth;
  expected.project_type = content::ProjectType::mod;
  expected.name = "create.tar";
  expected.version_number = "unknown";
  expected.loader = "quilt";
  expected.minecraft_version = "1.20.1";
  expected.file_name = "create.tar.jar";
  expected.enabled = true;
  expected.installed_at = mod.installed_at;
  EXPECT_EQ(mod, expected);
  EXPECT_GT(mod.installed_at, 1'700'000'000u);

  // A second pass finds every jar listed.
  record_local_jars(inst);
  EXPECT_EQ(instance::load_installed_mods(inst).size(), 5u);
}

TEST(RecordLocalJars, NoModsFolderNoFile) {
  test::TempDir dir;
  record_local_jars(instance_at(dir.path()));
  EXPECT_FALSE(stdfs::exists(dir / "tolvar_mods.json"));
}

}  // namespace
}  // namespace tolvar::import
