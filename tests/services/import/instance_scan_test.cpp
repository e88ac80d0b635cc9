// The scan's roots: the default folders below HOME and the root derived from a folder the user picked.
#include <gtest/gtest.h>

#include "services/import/instance_scan.hpp"
#include "support/foreign_launchers.hpp"
#include "support/sandbox.hpp"

namespace tolvar::import {
namespace {

namespace stdfs = std::filesystem;
using Source = DiscoveredInstanceSource;

TEST(InstanceScan, ResolveScanRoot) {
  test::TempDir tmp;
  const stdfs::path t = tmp.path();
  test::make_dir(t / "prism" / "instances");
  test::make_dir(t / "multi" / "Instances");  // no instances folder inside it
  // "mr" has an "app.db" beside its "profiles" folder and "loose" does not; picking "profiles"
  // must lead to the parent in both.
  test::write_text(t / "mr" / "app.db", "");
  test::make_dir(t / "mr" / "profiles");
  test::make_dir(t / "loose" / "profiles");
  // "game" has a "versions" folder and "plain" does not. That difference decides whether a picked
  // "mods" folder leads to its parent.
  test::make_dir(t / "game" / "versions");
  test::make_dir(t / "game" / "mods");
  test::make_dir(t / "plain" / "mods");
  test::make_dir(t / "home" / ".minecraft");
  test::write_text(t / "profiles-only" / "launcher_profiles.json", "{}");
  test::make_dir(t / "profiles-only" / "Saves");

  struct Case {
    Source source;
    stdfs::path picked;
    stdfs::path root;
  };
  // For Prism a picked "instances" folder in any case, with or without a trailing slash, gives its
  // parent, and a bare "instances" gives an empty path. CurseForge keeps the same pick as it is.
  // For the vanilla-style sources a subfolder gives its parent only if that looks like a game
  // folder: "game/mods" becomes "game", but "plain/mods" stays. A picked home leads to its
  // ".minecraft". Paths that fit no rule, even missing or empty ones, come back unchanged.
  const Case cases[] = {
      {Source::prismlauncher, t / "prism", t / "prism"},
      {Source::prismlauncher, t / "prism" / "instances", t / "prism"},
      {Source::prismlauncher, t / "multi" / "Instances", t / "multi"},
      {Source::prismlauncher, t / "multi" / "Instances/", t / "multi"},
      {Source::prismlauncher, "instances", ""},
      {Source::prismlauncher, t / "elsewhere", t / "elsewhere"},
      {Source::curseforge, t / "prism" / "instances", t / "prism" / "instances"},
      {Source::modrinthapp, t / "mr", t / "mr"},
      {Source::modrinthapp, t / "mr" / "profiles", t / "mr"},
      {Source::modrinthapp, t / "loose" / "profiles", t / "loose"},
      {Source::tlauncher, t / "game" / "mods", t / "game"},
      {Source::tlauncher, t / "plain" / "mods", t / "plain" / "mods"},
      {Source::sklauncher, t / "home", t / "home" / ".minecraft"},
      {Source::sklauncher, t / "profiles-only" / "Saves", t / "profiles-only"},
      {Source::tlauncher, t / "game", t / "game"},
      {Source::tlauncher, t / "game" / "..", t / "game" / ".."},
      {Source::tlauncher, "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_scan_root(c.source, c.picked), c.root) << source_name(c.source) << " " << c.picked;
}

TEST(InstanceScan, DefaultRootsBelowHomeInOrder) {
  // Prism Launcher's data folder, its Flatpak's, MultiMC's, and DidudLauncher's last.
  const std::string pack = R"({"components":[{"uid":"net.minecraft","version":"1.21.1"}]})";
  // The pack file and a game folder are the least an instance needs to be found. No instance.cfg
  // is written, so the folder's name becomes the instance's name.
  auto instance = [&](const stdfs::path& root, const std::string& name) {
    test::write_text(root / "instances" / name / "mmc-pack.json", pack);
    test::make_dir(root / "instances" / name / "minecraft");
  };
  struct Root {
    const char* relative;
    const char* instance;
  };
  const Root roots[] = {
      {".local/share/PrismLauncher", "from-prism"},
      {".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher", "from-flatpak"},
      {".local/share/multimc", "from-multimc"},
      {".local/share/DidudLauncher", "from-didud"},
  };
  // Each root alone is found; all together come in this order, whatever order they were made in.
  for (const Root& only : roots) {
    // A new home for each root means that the one instance found can only have come from that
    // root.
    test::TempDir home;
    instance(home / only.relative, only.instance);
    auto found = scan_for_instances(Source::prismlauncher, std::nullopt, home.path());
    ASSERT_EQ(found.size(), 1u) << only.relative;
    EXPECT_EQ(found[0].name, only.instance);
    EXPECT_EQ(found[0].game_dir, (home / only.relative / "instances" / only.instance / "minecraft").string());
  }
  test::TempDir home;
  // The folders are made in reverse order, so a scan that followed creation order would not pass
  // by chance.
  for (auto it = std::rbegin(roots); it != std::rend(roots); ++it)
    instance(home / it->relative, it->instance);
  // Another launcher's folder is not this source's.
  instance(home / ".local/share/ModrinthApp", "from-elsewhere");
  std::vector<stdfs::path> expected_roots;
  std::vector<std::string> expected_names;
  for (const Root& r : roots) {
    expected_roots.push_back(home / r.relative);
    expected_names.push_back(r.instance);
  }
  // The roots are checked apart from the scan, because the scan's names alone would not show an
  // extra root that holds no instances.
  EXPECT_EQ(default_scan_roots(Source::prismlauncher, home.path()), expected_roots);
  std::vector<std::string> names;
  for (const auto& d : scan_for_instances(Source::prismlauncher, std::nullopt, home.path()))
    names.push_back(d.name);
  EXPECT_EQ(names, expected_names);

  // A default root that is a plain file is skipped.
  test::TempDir other;
  test::write_text(other / ".local/share/PrismLauncher", "a file, not a folder");
  test::make_dir(other / ".local/share/multimc");
  EXPECT_EQ(default_scan_roots(Source::prismlauncher, other.path()),
            (std::vector<stdfs::path>{other / ".local/share/multimc"}));

  // A given root is used alone; one that does not exist gives nothing.
  EXPECT_EQ(
      scan_for_instances(Source::prismlauncher, (home / ".local/share/multimc").string(), home.path()).size(),
      1u);
  EXPECT_TRUE(scan_for_instances(Source::prismlauncher, (home / "nowhere").string(), home.path()).empty());
  // With neither a picked root nor a home there is nowhere to look, and the result is empty rather
  // than an error.
  EXPECT_TRUE(scan_for_instances(Source::prismlauncher, std::nullopt, std::nullopt).empty());
}

TEST(InstanceScan, HomeIsHomeAlone) {
  {
    test::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(home_folder(), std::nullopt);
  }
  {
    // An empty HOME counts as unset, and USERPROFILE must not stand in for it even when it has a
    // value.
    test::ScopedEnv empty("HOME", "");
    test::ScopedEnv profile("USERPROFILE", "/somewhere");
    EXPECT_EQ(home_folder(), std::nullopt);
  }
  test::ScopedEnv set("HOME", "/home/player");
  EXPECT_EQ(home_folder(), stdfs::path("/home/player"));
}

TEST(InstanceScan, FileNameIn) {
  // The name is the last real component: a trailing slash or "/." is passed over, but ".." is not
  // resolved, so "/a/instances/.." does not match. "/" and the empty path have no name at all.
  const std::array<std::string_view, 2> names = {"instances", "profiles"};
  EXPECT_TRUE(file_name_in("/a/INSTANCES", names));
  EXPECT_TRUE(file_name_in("a/Profiles/", names));
  EXPECT_TRUE(file_name_in("profiles/.", names));
  EXPECT_FALSE(file_name_in("/a/instances/..", names));
  EXPECT_FALSE(file_name_in("/", names));
  EXPECT_FALSE(file_name_in("", names));
  EXPECT_FALSE(file_name_in("/a/\xC4\xB0nstances", names));  // only ASCII letters fold
}

}  // namespace
}  // namespace tolvar::import
