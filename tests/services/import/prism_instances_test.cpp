// Prism Launcher and MultiMC instance folders: mmc-pack.json, instance.cfg and the game folder choice.
#include <gtest/gtest.h>

#include <map>

#include "services/import/prism_instances.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using instance::LoaderKind;
using test::write_text;

// One test copies these files and another reads them in place, so no test may write here.
const stdfs::path kRealInstance = stdfs::path(TOLVAR_FIXTURES_DIR) / "launchers" / "multimc-instance";

TEST(PrismInstances, RealMultiMcInstance) {
  // instance.cfg and mmc-pack.json of a player's MultiMC instance (tests/fixtures/launchers).
  test::TempDir root;
  // The folder is called "fabric-1.19" while the expected name is "1.19.2 with Fabric", so a
  // reader that took the name from the folder would be caught.
  const stdfs::path x = root / "instances" / "fabric-1.19";
  write_text(x / "mmc-pack.json", test::read_text(kRealInstance / "mmc-pack.json"));
  write_text(x / "instance.cfg", test::read_text(kRealInstance / "instance.cfg"));
  // Without a game folder the instance would be skipped. Only the dotted one exists, so it has to
  // be chosen.
  test::make_dir(x / ".minecraft" / "mods");

  EXPECT_EQ(discover_prism_instances(root.path()),
            (std::vector<DiscoveredInstance>{{DiscoveredInstanceSource::prismlauncher, "1.19.2 with Fabric",
                                              "1.19.2", LoaderKind::fabric, "0.14.10",
                                              (x / ".minecraft").string(), x.string()}}));
}

TEST(PrismInstances, PackComponentsDecideVersionAndLoader) {
  struct Case {
    std::string json;
    // Two kinds of "none" must stay apart: an empty outer value means the file was refused, while
    // an empty `minecraft_version` inside means the file was read but lists no game component.
    std::optional<MmcPackVersions> expected;  // none: the file is refused
  };
  auto v = [](std::optional<std::string> mc, LoaderKind loader, std::optional<std::string> lv) {
    return std::optional<MmcPackVersions>(MmcPackVersions{std::move(mc), loader, std::move(lv)});
  };
  // A non-empty `version` beats `cachedVersion`, and a component with neither gives an empty
  // string, not none. In both cases with two loaders the later one wins: fabric 0.15 then forge 47
  // gives forge 47, and forge then quilt gives quilt 0.26. "Net.Minecraft" is not the game,
  // because ids are matched by case. A missing list is allowed, but a null list or version, a
  // component without `uid`, a repeated key, a byte order mark or text after the object refuses
  // the file.
  const Case cases[] = {
      {R"({"components":[{"uid":"net.minecraft","version":"","cachedVersion":"1.20.1"}]})",
       v("1.20.1", LoaderKind::vanilla, std::nullopt)},
      {R"({"components":[{"uid":"net.minecraft","version":"1.20.4","cachedVersion":"1.20.1"}]})",
       v("1.20.4", LoaderKind::vanilla, std::nullopt)},
      {R"({"components":[{"uid":"net.minecraft"},{"uid":"org.lwjgl3","version":"3"}]})",
       v("", LoaderKind::vanilla, std::nullopt)},
      {R"({"components":[{"uid":"net.fabricmc.fabric-loader","version":"0.15"},{"uid":"net.minecraftforge","version":"47"},{"uid":"net.minecraft","version":"1.20.1"}]})",
       v("1.20.1", LoaderKind::forge, "47")},
      {R"({"components":[{"uid":"net.minecraftforge","version":"47"},{"uid":"org.quiltmc.quilt-loader","cachedVersion":"0.26"}]})",
       v(std::nullopt, LoaderKind::quilt, "0.26")},
      {R"({"components":[{"uid":"net.neoforged"},{"uid":"Net.Minecraft","version":"1"}]})",
       v(std::nullopt, LoaderKind::neoforge, "")},
      {R"({"formatVersion":1})", v(std::nullopt, LoaderKind::vanilla, std::nullopt)},
      {R"({"components":[{"uid":"net.minecraft","version":null}]})", std::nullopt},
      {R"({"components":[{"version":"1.20.1"}]})", std::nullopt},
      {R"({"components":[{"uid":"net.minecraft","uid":"x"}]})", std::nullopt},
      {R"({"components":null})", std::nullopt},
      {"\xEF\xBB\xBF{\"components\":[]}", std::nullopt},
      {R"({"components":[]} [])", std::nullopt},
  };
  for (const auto& c : cases) {
    // Set only if both calls succeed. A `JsonError` from either leaves it empty, which is how a
    // refusal is compared with the expected value.
    std::optional<MmcPackVersions> got;
    try {
      got = mmc_pack_versions(parse_mmc_pack(c.json));
    } catch (const JsonError&) {
    }
    // Stops the test when one side is empty and the other is not, since the checks below read
    // through both. When both are empty the next line moves on to the following case.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
    if (!got) continue;
    EXPECT_EQ(got->minecraft_version, c.expected->minecraft_version) << c.json;
    EXPECT_EQ(got->loader, c.expected->loader) << c.json;
    EXPECT_EQ(got->loader_version, c.expected->loader_version) << c.json;
  }
}

TEST(PrismInstances, InstanceCfgName) {
  // The line is split at its first "=", so "  name  =  A = B  " gives "A = B", and wide Unicode
  // spaces are trimmed like plain ones. The first `name` line decides even if it is empty, so
  // "Later" is not used. The key must be in lower case, quotes stay in the value, and a byte that
  // is not valid UTF-8 gives no name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[General]\r\nInstanceType=OneSix\r\nname=Skyblock\r\n", "Skyblock"},
      {"  name  =  A = B  \n", "A = B"},
      {"Name=Upper\n", std::nullopt},
      {"name=\nname=Later\n", std::nullopt},
      {"name=\"Quoted\"", "\"Quoted\""},
      {"iconKey=x\nname=\xE2\x80\x83Wide\xE3\x80\x80\n", "Wide"},
      {"name=bad \xFF byte\n", std::nullopt},
      {"no equals here\n", std::nullopt},
  };
  test::TempDir tmp;
  for (const auto& [text, expected] : cases) {
    write_text(tmp / "instance.cfg", text);
    EXPECT_EQ(read_instance_cfg_name(tmp.path()), expected) << text;
  }
  // A missing folder or file gives no name instead of an exception.
  EXPECT_EQ(read_instance_cfg_name(tmp / "missing"), std::nullopt);
}

TEST(PrismInstances, InstanceCfgJavaSettings) {
  // The real instance.cfg overrides the JVM arguments only.
  const MmcJavaSettings real = read_instance_cfg_java(kRealInstance);
  EXPECT_EQ(real.java_args,
            "-XX:+UseG1GC -XX:+DisableExplicitGC -XX:MaxGCPauseMillis=10 "
            "-XX:SoftRefLRUPolicyMSPerMB=10000 -Dlog4j.configurationFile=customlogging.xml");
  // The file does hold memory and path values, but their switches are off, so they must not be
  // reported.
  EXPECT_EQ(real.memory_mb, std::nullopt);
  EXPECT_EQ(real.java_path, std::nullopt);

  struct Case {
    std::string cfg;
    std::optional<std::string> args;
    std::optional<std::uint32_t> memory;
    std::optional<std::string> path;
  };
  // A value counts only if its switch is on. A minimum of 512 with a maximum of 6144 gives 6144,
  // while "x" and "-1" are both unreadable and leave memory unset. With `OverrideJava=true`, an
  // explicit `OverrideJavaArgs=false` still wins for the arguments. In the quoted case the outer
  // quotes go and each escaped inner quote becomes a plain one, giving -Da=1,2 -Db="q".
  const Case cases[] = {
      {"OverrideJavaArgs=false\nJvmArgs=-Xss2m\nOverrideMemory=false\nMaxMemAlloc=4096\n", {}, {}, {}},
      {"OverrideMemory=true\nMinMemAlloc=512\nMaxMemAlloc=6144\n", {}, 6144u, {}},
      // A larger minimum wins; unreadable numbers are left out.
      {"OverrideMemory=true\nMinMemAlloc=8192\nMaxMemAlloc=4096\n", {}, 8192u, {}},
      {"OverrideMemory=true\nMinMemAlloc=x\nMaxMemAlloc=-1\n", {}, {}, {}},
      {"OverrideJavaLocation=true\nJavaPath=/usr/lib/jvm/java-17/bin/java\n",
       {},
       {},
       "/usr/lib/jvm/java-17/bin/java"},
      // The legacy switch stands in for missing ones; a quoted value loses its quotes; blanks give nothing.
      {"OverrideJava=true\nJvmArgs=\"-Da=1,2 -Db=\\\"q\\\"\"\nJavaPath=\n", "-Da=1,2 -Db=\"q\"", {}, {}},
      {"OverrideJava=true\nOverrideJavaArgs=false\nJvmArgs=-Xss2m\n", {}, {}, {}},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    // Adds the cfg text to each failure in this pass, as the checks below do not print it
    // themselves.
    SCOPED_TRACE(c.cfg);
    write_text(tmp / "instance.cfg", c.cfg);
    const MmcJavaSettings got = read_instance_cfg_java(tmp.path());
    EXPECT_EQ(got.java_args, c.args);
    EXPECT_EQ(got.memory_mb, c.memory);
    EXPECT_EQ(got.java_path, c.path);
  }
}

TEST(PrismInstances, FolderRulesAndSkippedInstances) {
  test::TempDir root;
  const std::string pack = R"({"components":[{"uid":"net.minecraft","version":"1.21.1"}]})";
  // Leaving out the pack text creates a folder without mmc-pack.json, and an empty list creates
  // one without a game folder. No instance.cfg is ever written, so the names found are the folder
  // names.
  auto make = [&](const std::string& name, const std::vector<std::string>& game_dirs,
                  const std::optional<std::string>& pack_text) {
    const stdfs::path x = root / "instances" / name;
    test::make_dir(x);
    if (pack_text) write_text(x / "mmc-pack.json", *pack_text);
    for (const auto& dir : game_dirs) test::make_dir(x / dir);
  };
  // When both game folders exist, the one without the dot is chosen.
  make("both", {"minecraft", ".minecraft"}, pack);
  make("dotted", {".minecraft"}, pack);
  make("neither", {}, pack);
  make("no-pack", {"minecraft"}, std::nullopt);
  // This pack is readable but names no game component, so there is no version to import and the
  // instance is left out.
  make("no-game", {"minecraft"}, R"({"components":[{"uid":"org.lwjgl3","version":"3"}]})");
  write_text(root / "instances" / "stray.txt", "not an instance");
  // This plain file carries the preferred name, but only a folder counts, so the choice must fall
  // back to ".minecraft". It is written last because `make` has to create the instance folder
  // first.
  write_text(root / "instances" / "dotted" / "minecraft", "a file, not a folder");

  std::map<std::string, std::string> found;
  for (const auto& d : discover_prism_instances(root.path())) found[d.name] = d.game_dir;
  EXPECT_EQ(found, (std::map<std::string, std::string>{
                       {"both", (root / "instances" / "both" / "minecraft").string()},
                       {"dotted", (root / "instances" / "dotted" / ".minecraft").string()},
                   }));
  // The instances folder itself is no root.
  EXPECT_TRUE(discover_prism_instances(root / "instances").empty());
}

}  // namespace
}  // namespace tolvar::import
