/*
 * Checks how a scan turns an instance's installed content and saved worlds into a migration plan.
 * The fixture supplies two table-driven providers, an order of game versions taken from release
 * dates, and a temporary game folder. A scan asks the entry's provider for versions that fit the
 * target, picks the newest and compares it with the installed one, then reads the worlds'
 * level.dat files. The providers record their calls, so the tests can also check which entries
 * were asked about and with which filters.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "services/evolution/migration_scan.hpp"
#include "support/level_dat_builder.hpp"
#include "support/sandbox.hpp"

namespace tolvar::evolution {
namespace {

namespace stdfs = std::filesystem;
using content::ContentSource;
using content::ModVersion;
using content::ProjectType;

// Holds the arguments of one version query; the defaulted comparison lets a test compare whole
// call lists, order included.
struct Call {
  std::string id;
  std::optional<std::string> loader;
  std::optional<std::string> game_version;
  ProjectType type;
  bool operator==(const Call&) const = default;
};

// Answers version lists from a table; a project it does not know fails like a provider without a key.
class TableProvider : public content::ContentProvider {
 public:
  std::map<std::string, std::vector<ModVersion>> lists;
  // Mutable because the provider's query methods are const and yet have to record their calls.
  mutable std::vector<Call> calls;

  std::string_view provider_name() const override { return "table"; }
  bool is_configured() const override { return true; }
  content::SearchResult search_projects(const content::SearchQuery&, std::stop_token) const override {
    return {};
  }
  content::ModProject get_project(std::string_view, std::stop_token) const override { return {}; }
  std::vector<ModVersion> list_project_versions(std::string_view id, const std::optional<std::string>& loader,
                                                const std::optional<std::string>& game_version,
                                                ProjectType type, std::stop_token) const override {
    // Recorded before the lookup, so a query that ends in an exception is in the list too.
    calls.push_back({std::string(id), loader, game_version, type});
    auto it = lists.find(std::string(id));
    // A project missing from the table is an error, while one with an empty list is a known
    // project without a fitting version. The scan reports the first as unknown and the second as
    // incompatible.
    if (it == lists.end())
      throw CommandError("Add a CurseForge API key in Settings to enable CurseForge.",
                         "curseforge api key not configured");
    return it->second;
  }
  ModVersion get_version(std::string_view, std::stop_token) const override { return {}; }
  std::vector<content::ModProject> get_projects(std::span<const std::string>,
                                                std::stop_token) const override {
    return {};
  }
};

// The version number is the id with "n-" in front, so a test can tell the expected number from the
// id alone. No date stands for a provider that gives none.
ModVersion version(std::string id, std::optional<std::string> date) {
  ModVersion v;
  v.id = id;
  v.version_number = "n-" + id;
  v.date_published = std::move(date);
  return v;
}

mods::InstalledMod installed(std::string id, std::string project, std::string version_id, ProjectType type,
                             ContentSource source = ContentSource::modrinth) {
  mods::InstalledMod m;
  m.id = std::move(id);
  m.project_id = std::move(project);
  m.version_id = std::move(version_id);
  m.project_type = type;
  m.source = source;
  // Reads the members and not the parameters, which have been moved from by now.
  m.name = m.project_id;
  m.version_number = "n-" + m.version_id;
  m.file_name = m.id + ".jar";
  return m;
}

struct MigrationScan : ::testing::Test {
  void SetUp() override {
    inst.id = "i";
    inst.minecraft_version = "1.20.1";
    inst.loader = instance::LoaderKind::fabric;
    inst.game_dir = game.path().string();
    // The sources hold pointers to the fixture's own providers, so a table changed in a test takes
    // effect at the next scan.
    sources.modrinth = &modrinth;
    sources.curseforge = &curseforge;
    sources.version_order = [this](std::string_view a,
                                   std::string_view b) -> std::optional<std::strong_ordering> {
      // The dates are written as year and month, so comparing them as text puts them in time
      // order. A version that is not in the table has no place in that order, which is told by
      // nullopt instead of a guess.
      const auto x = release.find(std::string(a)), y = release.find(std::string(b));
      if (x == release.end() || y == release.end()) return std::nullopt;
      return x->second <=> y->second;
    };
  }
  // The target loader is quilt although the instance runs fabric, so a query filtered by the wrong
  // one of the two would show up in the calls. The instance is read at each call, and a test may
  // change it between scans.
  MigrationPlan scan(const std::string& target) {
    return scan_migration(sources, inst, target, instance::LoaderKind::quilt, std::string("0.26"));
  }

  test::TempDir game;
  instance::MinecraftInstance inst;
  TableProvider modrinth, curseforge;
  ScanSources sources;
  std::map<std::string, std::string> release{
      {"1.19", "2022-06"}, {"1.20.1", "2023-06"}, {"1.21", "2024-06"}, {"1.21.4", "2024-12"}};
};

TEST_F(MigrationScan, JudgesEachEntryByTheNewestVersionForTheTarget) {
  // "keep" and "upd" list their newest version last, so the choice must go by date and not by
  // position. In "tie" the undated version comes first but loses to the dated ones, and of the two
  // with the same date the first listed, t1, wins.
  modrinth.lists = {
      {"keep", {version("k0", "2024-01"), version("k1", "2024-05")}},
      {"upd", {version("u1", "2024-01"), version("u2", "2024-03")}},
      {"none", {}},
      {"tie", {version("undated", std::nullopt), version("t1", "2024-02"), version("t2", "2024-02")}},
      {"rp", {version("r1", "2024-01")}},
      {"sh", {}},
      {"pack", {version("p2", "2024-01")}},
  };
  // The entry "e" uses the CurseForge provider, whose table is empty, so its query throws. "i" is
  // a datapack and appears in none of the plan's lists.
  mods::save_installed_mods(
      inst,
      {installed("a", "keep", "k1", ProjectType::mod), installed("b", "upd", "u1", ProjectType::mod),
       installed("c", "none", "n1", ProjectType::mod), installed("d", "local:abc", "l1", ProjectType::mod),
       installed("e", "cf", "c1", ProjectType::mod, ContentSource::curseforge),
       installed("f", "tie", "t0", ProjectType::mod), installed("g", "rp", "r1", ProjectType::resourcepack),
       installed("h", "sh", "s1", ProjectType::shader), installed("i", "dp", "d1", ProjectType::datapack),
       installed("j", "pack", "p1", ProjectType::modpack),
       installed("k", "local:x", "x", ProjectType::shader)});

  const MigrationPlan plan = scan("1.21");
  EXPECT_EQ(plan.source_version, "1.20.1");
  EXPECT_EQ(plan.source_loader, instance::LoaderKind::fabric);
  EXPECT_EQ(plan.target_loader, instance::LoaderKind::quilt);
  EXPECT_EQ(plan.target_loader_version, std::optional<std::string>("0.26"));
  struct Expect {
    std::string installed_id;
    MigrationStatus status;
    std::optional<std::string> resolved;
    std::optional<std::string> reason;
  };
  const std::string unlinked(kUnlinkedReason);
  // Modpacks are listed with the mods, and the order is that of the saved entries. For "e" the
  // reason is the user-facing message of the exception, not its technical text; one failed query
  // leaves the other entries unaffected.
  const std::vector<Expect> mods = {
      {"a", MigrationStatus::compatible, "k1", {}},
      {"b", MigrationStatus::updateavailable, "u2", {}},
      {"c", MigrationStatus::incompatible, {}, "No version compatible with 1.21 was found."},
      {"d", MigrationStatus::unknown, {}, unlinked},
      {"e", MigrationStatus::unknown, {}, "Add a CurseForge API key in Settings to enable CurseForge."},
      {"f", MigrationStatus::updateavailable, "t1", {}},
      {"j", MigrationStatus::updateavailable, "p2", {}},
  };
  ASSERT_EQ(plan.mods.size(), mods.size());
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const auto& got = plan.mods[i];
    EXPECT_EQ(got.installed_id, mods[i].installed_id);
    EXPECT_EQ(got.status, mods[i].status) << got.installed_id;
    EXPECT_EQ(got.resolved_version_id, mods[i].resolved) << got.installed_id;
    // A resolved number is present exactly when there is a resolved version.
    EXPECT_EQ(got.resolved_version_number,
              mods[i].resolved ? std::optional("n-" + *mods[i].resolved) : std::nullopt);
    EXPECT_EQ(got.reason, mods[i].reason) << got.installed_id;
  }
  ASSERT_EQ(plan.resourcepacks.size(), 1u);
  // The installed r1 is itself the newest version for the target, so nothing has to change.
  EXPECT_EQ(plan.resourcepacks[0].status, MigrationStatus::compatible);
  ASSERT_EQ(plan.shaders.size(), 2u);
  EXPECT_EQ(plan.shaders[0].status, MigrationStatus::incompatible);
  // The second shader is the local one, which gets the same reason as a local mod.
  EXPECT_EQ(plan.shaders[1].reason, std::optional(unlinked));

  // Only mods are asked with the loader filter; local and datapack entries are not asked at all.
  const std::optional<std::string> quilt("quilt"), target("1.21");
  EXPECT_EQ(modrinth.calls, (std::vector<Call>{{"keep", quilt, target, ProjectType::mod},
                                               {"upd", quilt, target, ProjectType::mod},
                                               {"none", quilt, target, ProjectType::mod},
                                               {"tie", quilt, target, ProjectType::mod},
                                               {"rp", std::nullopt, target, ProjectType::resourcepack},
                                               {"sh", std::nullopt, target, ProjectType::shader},
                                               {"pack", std::nullopt, target, ProjectType::modpack}}));
  // The failing query is made once and not repeated.
  EXPECT_EQ(curseforge.calls, (std::vector<Call>{{"cf", quilt, target, ProjectType::mod}}));
}

// The newest version differs from the installed one in each scan here, so the status depends only
// on how the two game versions compare.
TEST_F(MigrationScan, DirectionComesFromTheManifest) {
  modrinth.lists = {{"upd", {version("u2", "2024-03")}}};
  mods::save_installed_mods(inst, {installed("b", "upd", "u1", ProjectType::mod)});
  // 1.19 dates from 2022-06 and the instance's 1.20.1 from 2023-06, so the move goes back in time.
  EXPECT_EQ(scan("1.19").mods[0].status, MigrationStatus::downgradeavailable);
  EXPECT_EQ(scan("1.21").mods[0].status, MigrationStatus::updateavailable);
  // "9.9" is not in the table; without an order the change counts as an update.
  EXPECT_EQ(scan("9.9").mods[0].status, MigrationStatus::updateavailable);
  inst.minecraft_version = "custom";
  // Now the source is the unknown one, so even 1.19 no longer counts as a downgrade.
  EXPECT_EQ(scan("1.19").mods[0].status, MigrationStatus::updateavailable);
}

TEST_F(MigrationScan, WarnsAboutWorldsLastSavedAfterTheTarget) {
  const auto saves = game / "saves";
  test::write_text(saves / "Future" / "level.dat", test::level_dat_with_version("Future", "1.21.4"));
  test::write_text(saves / "Same" / "level.dat", test::level_dat_with_version("Same", "1.21"));
  test::write_text(saves / "Old" / "level.dat", test::level_dat_with_version("Old", "1.20.1"));
  // The version "24w14a" is not in the release table, so it cannot be placed before or after the
  // target and gives no warning. The next world has no version at all, with the same result.
  test::write_text(saves / "Snapshot" / "level.dat", test::level_dat_with_version("Snap", "24w14a"));
  test::write_text(saves / "Plain" / "level.dat", test::level_dat_with_version("Plain", std::nullopt));
  // A leading dot does not exclude a world, and the folder name with a colon has to be reported
  // unchanged.
  test::write_text(saves / ".hidden" / "level.dat", test::level_dat_with_version("Hidden", "1.21.4"));
  test::write_text(saves / "a:b" / "level.dat", test::level_dat_with_version("Colon", "1.21.4"));
  // A level.dat that cannot be unpacked is passed over and must not make the scan fail.
  test::write_text(saves / "Broken" / "level.dat", "not gzip");

  const auto plan = scan("1.21");
  // No installed list was saved for this instance, which gives empty content lists and not an
  // error.
  EXPECT_TRUE(plan.mods.empty() && plan.resourcepacks.empty() && plan.shaders.empty());
  std::vector<std::string> warned;
  for (const auto& w : plan.world_warnings) {
    warned.push_back(w.folder_name);
    EXPECT_EQ(w.last_version, std::optional<std::string>("1.21.4"));
    EXPECT_TRUE(w.target_is_older);
  }
  // Folders are listed in no guaranteed order, so the names are sorted before they are compared.
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned, (std::vector<std::string>{".hidden", "Future", "a:b"}));
  const auto future = std::find_if(plan.world_warnings.begin(), plan.world_warnings.end(),
                                   [](const WorldWarning& w) { return w.folder_name == "Future"; });
  EXPECT_EQ(future->display_name, "Future");
  // With a target of unknown age no world can be called newer, so there are no warnings.
  EXPECT_TRUE(scan("9.9").world_warnings.empty());
  EXPECT_EQ(scan("1.19").world_warnings.size(), 5u);  // Same and Old join; the others never do
}

}  // namespace
}  // namespace tolvar::evolution
