// The compatibility verdict of one version against an instance and its installed list.
#include <gtest/gtest.h>

#include "services/mods/content_install.hpp"

namespace tolvar {
namespace {

using content::DependencyType;
using content::ModDependency;
using content::ProjectType;
using instance::LoaderKind;
using mods::InstalledMod;

// The defaults match the 1.20.1 of instance_of, so a case names only what it wants to differ.
content::ModVersion version(ProjectType type, std::vector<std::string> loaders,
                            std::vector<std::string> games = {"1.20.1"},
                            std::vector<ModDependency> dependencies = {}) {
  content::ModVersion v;
  v.id = "v";
  v.project_type = type;
  v.loaders = std::move(loaders);
  v.game_versions = std::move(games);
  v.dependencies = std::move(dependencies);
  return v;
}

// The two fields after the project and type that stay empty besides the version id are the project
// and file names; the serialized report below shows all five.
ModDependency dep(std::optional<std::string> project, DependencyType type) {
  return {std::move(project), std::nullopt, type, std::nullopt, std::nullopt};
}

// Matching against dependencies goes by project id, while the name is used only for the conflict
// text.
InstalledMod installed(std::string project, std::string name, bool enabled = true) {
  InstalledMod m;
  m.project_id = std::move(project);
  m.name = std::move(name);
  m.enabled = enabled;
  return m;
}

instance::MinecraftInstance instance_of(instance::LoaderKind loader, std::string game = "1.20.1") {
  instance::MinecraftInstance i;
  i.loader = loader;
  i.minecraft_version = std::move(game);
  return i;
}

// Loaders matter for mods alone, while the game version matters for every type tried here. A quilt
// instance also takes fabric mods, but not the other way round, and forge and neoforge do not
// stand in for each other.
TEST(Compatibility, LoaderAndGameVersionRule) {
  const std::string fabric_reason = "This version doesn't support 1.20.1 on fabric.";
  struct Case {
    const char* name;
    content::ModVersion version;
    instance::LoaderKind loader;
    std::optional<std::string> reason;  // none: compatible
  };
  // Names are compared whole and with their case: "Fabric" is not fabric, and "1.20" does not
  // cover 1.20.1. Empty lists differ in meaning: a mod without loaders fits vanilla, but a version
  // without game versions fits nothing, not even as a resource pack.
  const std::vector<Case> cases{
      {"fabric mod on quilt", version(ProjectType::mod, {"fabric"}), instance::LoaderKind::quilt, {}},
      {"quilt mod on fabric", version(ProjectType::mod, {"quilt"}), instance::LoaderKind::fabric,
       fabric_reason},
      {"no loaders on vanilla", version(ProjectType::mod, {}), instance::LoaderKind::vanilla, {}},
      {"a loader on vanilla", version(ProjectType::mod, {"fabric"}), instance::LoaderKind::vanilla,
       "This version doesn't support 1.20.1 on vanilla."},
      {"loader case differs", version(ProjectType::mod, {"Fabric"}), instance::LoaderKind::fabric,
       fabric_reason},
      {"neoforge is not forge", version(ProjectType::mod, {"forge"}), instance::LoaderKind::neoforge,
       "This version doesn't support 1.20.1 on neoforge."},
      {"resource pack with loaders",
       version(ProjectType::resourcepack, {"fabric"}),
       instance::LoaderKind::forge,
       {}},
      {"shader on vanilla", version(ProjectType::shader, {"iris"}), instance::LoaderKind::vanilla, {}},
      {"no prefix match", version(ProjectType::mod, {"fabric"}, {"1.20"}), instance::LoaderKind::fabric,
       fabric_reason},
      {"no game versions", version(ProjectType::resourcepack, {}, {}), instance::LoaderKind::fabric,
       fabric_reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty installed list keeps conflicts out of the verdict, so only the loader and game
    // version decide.
    const auto report = mods::check_version_compatibility(c.version, instance_of(c.loader), {});
    EXPECT_EQ(report.compatible, !c.reason);
    EXPECT_EQ(report.reason, c.reason);
  }
}

TEST(Compatibility, ConflictsAndMissingDependencies) {
  // Covers the awkward records: one turned off, one with an empty name, and two that share the
  // project "opt".
  const std::vector<InstalledMod> list{installed("fapi", "Fabric API", false), installed("nameless", ""),
                                       installed("opt", "OptiFine"), installed("opt", "OptiFine copy")};
  const auto fabric = instance_of(instance::LoaderKind::fabric);

  // A conflict with a turned-off item and one with an empty name; missing dependencies are not reported then.
  auto conflicting =
      version(ProjectType::mod, {"fabric"}, {"1.20.1"},
              {dep("nameless", DependencyType::incompatible), dep("gone", DependencyType::required),
               dep("opt", DependencyType::incompatible), dep("absent", DependencyType::incompatible),
               dep(std::nullopt, DependencyType::incompatible)});
  auto report = mods::check_version_compatibility(conflicting, fabric, list);
  EXPECT_FALSE(report.compatible);
  // Names follow the order of the version's dependencies. "nameless" adds an empty text and "opt"
  // adds OptiFine, which joined with ", " gives ", OptiFine". The second "opt" record adds
  // nothing, and "absent" and the entry without a project match no record.
  EXPECT_EQ(report.reason, "Conflicts with already-installed mod(s): , OptiFine.");
  EXPECT_EQ(report.incompatible_with, (std::vector<std::string>{"", "OptiFine"}));
  // "gone" is required and not installed, yet it stays out of the report because the conflict has
  // already settled the verdict.
  EXPECT_TRUE(report.missing_dependencies.empty());

  // The game-version refusal wins over a conflict.
  conflicting.game_versions = {"1.19.2"};
  report = mods::check_version_compatibility(conflicting, fabric, list);
  EXPECT_EQ(report.reason, "This version doesn't support 1.20.1 on fabric.");
  // The check stops at the first refusal, so the conflicts are not even collected.
  EXPECT_TRUE(report.incompatible_with.empty());

  // Required dependencies: one without a project is always missing, an installed one (off) is present.
  const auto needing =
      version(ProjectType::mod, {"fabric"}, {"1.20.1"},
              {dep("fapi", DependencyType::required), dep(std::nullopt, DependencyType::required),
               dep("lib", DependencyType::required), dep("lib2", DependencyType::optional),
               dep("emb", DependencyType::embedded)});
  report = mods::check_version_compatibility(needing, fabric, list);
  // Missing dependencies do not make a version incompatible; they are listed so that the caller
  // can act on them.
  EXPECT_TRUE(report.compatible);
  // "fapi" is turned off but still counts as installed. "lib2" is optional and "emb" embedded, so
  // neither is reported, and the rest keep their declared order.
  EXPECT_EQ(report.missing_dependencies,
            (std::vector<ModDependency>{dep(std::nullopt, DependencyType::required),
                                        dep("lib", DependencyType::required)}));
  // Fixes the exact output: the key order, and absent values written as null instead of being left
  // out.
  EXPECT_EQ(
      json::dump_compact(mods::serialize_compatibility_report(report)),
      R"({"compatible":true,"reason":null,"missing_dependencies":[{"project_id":null,"version_id":null,)"
      R"("dependency_type":"required","project_name":null,"file_name":null},{"project_id":"lib",)"
      R"("version_id":null,"dependency_type":"required","project_name":null,"file_name":null}],)"
      R"("incompatible_with":[]})");
}

}  // namespace
}  // namespace tolvar
