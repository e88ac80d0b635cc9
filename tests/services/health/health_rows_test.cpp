/*
 * Checks the functions that turn plain facts into health rows: memory sizes, disks, Java lookups,
 * launch issues, update entries and installed mods go in, and items with a status, a text and
 * possibly a repair come out. The tests are mostly tables run through one loop, with several
 * values placed right at a limit. None needs a running app, though the Java test starts small
 * scripts through the real probe. The last test carries finished rows on to the score and the JSON
 * form.
 */
#include "services/health/health_rows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/java/java_probe.hpp"
#include "support/sandbox.hpp"

namespace tolvar::health {
namespace {

using content::FixSuggestion;
using content::SetMemoryFix;
using content::UseJavaFix;

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// total_bytes counts bytes while free_mb counts MiB, and the loop converts the second. An empty
// fix_mb means that no suggestion may appear, and fix_label is then not read.
struct MemoryCase {
  std::optional<std::uint32_t> allocated;
  std::uint64_t total_bytes;
  std::uint64_t free_mb;
  HealthStatus status;
  std::string detail;
  std::optional<std::uint32_t> fix_mb;
  std::string fix_label = "";
};

TEST(HealthRows, MemoryAgainstTheMachine) {
  // The share of the machine is judged first: 8192 of 8192 MB also exceeds the 6000 MB free, yet
  // the error wins. In the warning cases the suggestion equals the largest multiple of 1024 that
  // fits in the free memory, up to 4096: 4000 MB free gives 3072, 3000 gives 2048 and 60000 gives
  // 4096. With 2000 free that would be 1024, no more than is already allocated, so nothing is
  // suggested.
  const std::vector<MemoryCase> cases = {
      {8192, 8 * kGiB, 6000, HealthStatus::error,
       "8192 MB allocated of 8192 MB total system RAM — this leaves almost nothing for the system and other "
       "apps.",
       4096, "Use 4096 MB"},
      {1024, 16 * kGiB, 4000, HealthStatus::warning,
       "Only 1024 MB allocated — modern or modded Minecraft may run poorly.", 3072, "Raise to 3072 MB"},
      {1024, 16 * kGiB, 2000, HealthStatus::warning,
       "Only 1024 MB allocated — modern or modded Minecraft may run poorly.", std::nullopt},
      {1024, 64 * kGiB, 60000, HealthStatus::warning,
       "Only 1024 MB allocated — modern or modded Minecraft may run poorly.", 4096, "Raise to 4096 MB"},
      {6000, 16 * kGiB, 3000, HealthStatus::warning,
       "6000 MB allocated, but only 3000 MB is free right now — close other apps (browsers, Discord, other "
       "games) or lower it, or the game may stutter.",
       2048, "Lower to 2048 MB"},
      {2048, 16 * kGiB, 3000, HealthStatus::ok, "2048 MB allocated · 3000 MB free of 16384 MB.",
       std::nullopt},
      // Exactly 0.9 of the total is not too much.
      {9216, 10 * kGiB, 9500, HealthStatus::ok, "9216 MB allocated · 9500 MB free of 10240 MB.",
       std::nullopt},
      // The error's suggestion stays within 1024..8192.
      {2000, 2 * kGiB, 1500, HealthStatus::error,
       "2000 MB allocated of 2048 MB total system RAM — this leaves almost nothing for the system and other "
       "apps.",
       1024, "Use 1024 MB"},
      // Unset: a quarter of the machine, at most 8192.
      {std::nullopt, 64 * kGiB, 30000, HealthStatus::ok, "8192 MB allocated · 30000 MB free of 65536 MB.",
       std::nullopt},
      {std::nullopt, 0, 0, HealthStatus::skipped, "1024 MB allocated (couldn't read system memory).",
       std::nullopt},
  };
  // For an unset size on 64 GiB a quarter is 16384 MB, which is cut to 8192. With a total of 0 the
  // size falls to 1024, and skipped takes precedence over the warning that 1024 MB earns on a
  // known machine.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    HealthCheckItem item = memory_item(c.allocated, {c.total_bytes, c.free_mb * kMiB});
    EXPECT_EQ(item.id, "ram");
    EXPECT_EQ(item.label, "Memory allocation");
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.detail, c.detail);
    // fixable and fix are separate answers. The memory row can carry a suggestion, but it does not
    // set fixable, not even as an error.
    EXPECT_FALSE(item.fixable);
    if (c.fix_mb)
      EXPECT_EQ(item.fix, (FixSuggestion{c.fix_label, SetMemoryFix{*c.fix_mb}}));
    else
      EXPECT_FALSE(item.fix);
  }
}

TEST(HealthRows, DiskOfTheGameFolder) {
  struct Case {
    std::string game_dir;
    std::vector<DiskInfo> disks;
    std::optional<std::pair<HealthStatus, std::string>> row;
  };
  // Both limits belong to the better side: exactly 500 MiB is a warning and one byte less an
  // error, exactly 2 GiB is ok and one byte less a warning. MB figures are rounded down, so those
  // two read 499 and 2047. GB figures are rounded to one decimal: 3 GiB and 300 MiB is about 3.29
  // and reads 3.3.
  const std::vector<Case> cases = {
      {"/home/x/game", {{"/", 500 * kMiB}}, {{HealthStatus::warning, "500MB free — running low."}}},
      {"/home/x/game",
       {{"/", 500 * kMiB - 1}},
       {{HealthStatus::error, "Only 499MB free — downloads and world saves may fail."}}},
      {"/home/x/game", {{"/", 2 * kGiB}}, {{HealthStatus::ok, "2.0GB free."}}},
      {"/home/x/game", {{"/", 2 * kGiB - 1}}, {{HealthStatus::warning, "2047MB free — running low."}}},
      // Nested mounts: the longest holding mount point wins, wherever it is listed.
      {"/home/x/game",
       {{"/", 100 * kGiB}, {"/home/x", 3 * kGiB + 300 * kMiB}, {"/home", 10 * kMiB}},
       {{HealthStatus::ok, "3.3GB free."}}},
      // "/home2" does not hold "/home/x"; "/home/x/gam" does not hold "/home/x/game".
      {"/home/x/game",
       {{"/", 5 * kGiB}, {"/home2", 1}, {"/home/x/gam", 1}},
       {{HealthStatus::ok, "5.0GB free."}}},
      // Equal mount points: the last listed; a trailing slash is the same folder.
      {"/srv/games/", {{"/srv", 1}, {"/srv", 3 * kGiB}}, {{HealthStatus::ok, "3.0GB free."}}},
      {"/srv/games",
       {{"/srv/games/", 10 * kMiB}},
       {{HealthStatus::error, "Only 10MB free — downloads and world saves may fail."}}},
      {"/data/game", {{"/home", 5 * kGiB}}, std::nullopt},
      {"/data/game", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_dir + " " + std::to_string(c.disks.size()));
    auto item = disk_item(c.game_dir, c.disks);
    // This has to be an ASSERT, because *c.row is read below and is valid only when both sides
    // agree that there is a row.
    ASSERT_EQ(item.has_value(), c.row.has_value());
    if (!item) continue;
    EXPECT_EQ(item->id, "disk");
    EXPECT_EQ(std::make_pair(item->status, item->detail), *c.row);
    EXPECT_FALSE(item->fixable);
    EXPECT_FALSE(item->fix);
  }
}

// Scripts posing as java -version; the real probe starts them.
struct FakeJavas {
  test::TempDir dir;
  std::string make(const std::string& name, const std::string& version) {
    auto path = dir / name;
    test::write_text(path, "#!/bin/sh\nprintf 'openjdk version \"" + version + "\" 2024-01-01\\n' >&2\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
};

TEST(HealthRows, JavaChoiceInOrderOfTheInstanceTheDefaultAndTheManagedRuntime) {
  FakeJavas javas;
  const std::string java17 = javas.make("java17", "17.0.2");
  const std::string java21 = javas.make("java21", "21.0.1");
  const std::string broken = (javas.dir / "missing-java").string();
  // Captured by reference in the lookups, so the loop can change the answer between cases without
  // rebuilding them. managed_asked records how often the search got as far as the managed runtime.
  bool managed = false;
  std::vector<std::uint32_t> managed_asked;
  JavaLookups lookups{[](const std::string& path) { return java::probe_java_major(path); },
                      [&](std::uint32_t major) {
                        managed_asked.push_back(major);
                        return managed;
                      }};
  instance::MinecraftInstance instance;
  instance.minecraft_version = "1.20.1";
  const FixSuggestion use17{"Use Java 17", UseJavaFix{17}};
  struct Case {
    std::optional<std::string> own;
    std::optional<std::string> fallback;
    bool managed;
    HealthStatus status;
    std::string detail;
    bool fix;
  };
  // An own Java that starts settles the row even with the wrong major: java21 warns although the
  // default and a managed runtime would both fit. One that cannot be started warns as well and
  // names the required major as its replacement. A path of blanks counts as unset.
  const std::vector<Case> cases = {
      {java17, std::nullopt, false, HealthStatus::ok, "Java 17 (this instance's own) — matches.", false},
      {java21, java17, true, HealthStatus::warning,
       "Minecraft 1.20.1 needs Java 17, but this instance is set to Java 21 — it may crash on start.", true},
      // A broken custom Java warns even though the default and the managed runtime work.
      {broken, java17, true, HealthStatus::warning,
       "This instance's custom Java can't be started, so Java 17 will be used instead.", true},
      {"  ", java17, false, HealthStatus::ok, "Java 17 (your default) — matches.", false},
      // A default answering another major says nothing; the managed runtime decides.
      {std::nullopt, java21, true, HealthStatus::ok, "Java 17, managed by Tolvar — matches.", false},
      {std::nullopt, broken, false, HealthStatus::ok,
       "Java 17 will be downloaded automatically on this launch (about 45 MB).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    instance.java_path = c.own;
    managed = c.managed;
    HealthCheckItem item = java_item(17, instance, c.fallback, lookups);
    EXPECT_EQ(item.label, "Java version");
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_EQ(item.fixable, c.fix);
    EXPECT_EQ(item.fix, c.fix ? std::optional(use17) : std::nullopt);
  }
  // Of the six cases the last two reach the managed lookup. The first three are settled by the
  // instance's own Java and the fourth by the default, so a further entry would mean that the
  // search order has changed.
  EXPECT_EQ(managed_asked, (std::vector<std::uint32_t>{17, 17}));

  // A runtime of the major installed on the machine comes after the managed one and before a download.
  lookups.installed_java = [&](std::uint32_t major) -> std::optional<std::string> {
    // Answers for 17 alone, so the request for 21 below falls through to the download text. The
    // table above ran with this lookup unset, so java_item has to work without it.
    if (major == 17) return java17;
    return std::nullopt;
  };
  instance.java_path = std::nullopt;
  // managed is still false from the last table case and the default is Java 21, so neither can
  // serve 17 and the installed runtime is reached.
  EXPECT_EQ(java_item(17, instance, java21, lookups).detail,
            "Java 17 (installed at " + java17 + ") — matches.");
  EXPECT_EQ(java_item(21, instance, std::nullopt, lookups).detail,
            "Java 21 will be downloaded automatically on this launch (about 45 MB).");
  managed = true;
  EXPECT_EQ(java_item(17, instance, std::nullopt, lookups).detail, "Java 17, managed by Tolvar — matches.");

  instance.java_path = java17;
  // The instance has a working Java 17, but without a required major there is nothing to compare
  // it with, so the row is skipped and not ok.
  HealthCheckItem unknown = java_item(std::nullopt, instance, std::nullopt, lookups);
  EXPECT_EQ(unknown.status, HealthStatus::skipped);
  EXPECT_EQ(unknown.detail,
            "Couldn't tell which Java this version needs yet — it's checked again once the game files are "
            "downloaded.");
  EXPECT_FALSE(unknown.fixable);
}

TEST(HealthRows, InstallationGpuAndOutdatedRows) {
  using launch::ValidationIssue;
  HealthCheckItem ok =
      installation_item({{"no_java", "No Java.", "warning"}, {"invalid_java", "x", "error"}});
  EXPECT_EQ(std::make_pair(ok.status, ok.detail),
            std::make_pair(HealthStatus::ok, std::string("Client, libraries, and assets are all present.")));
  EXPECT_FALSE(ok.fixable);
  // The issue's code decides what counts, not its severity: missing_assets is a warning and
  // appears in the text, while missing_mod_file is a warning too and is left out. The kept
  // messages are joined by spaces in the order given.
  HealthCheckItem broken = installation_item({{"missing_version_metadata", "Metadata is missing.", "error"},
                                              {"missing_mod_file", "A mod is gone.", "warning"},
                                              {"missing_client", "No client.", "error"},
                                              {"missing_assets", "No assets.", "warning"}});
  EXPECT_EQ(broken.status, HealthStatus::error);
  EXPECT_EQ(broken.detail, "Metadata is missing. No client. No assets.");
  EXPECT_TRUE(broken.fixable);
  EXPECT_FALSE(broken.fix);

  EXPECT_EQ(gpu_item("Intel UHD").detail, "Detected: Intel UHD");
  EXPECT_EQ(gpu_item(std::nullopt).status, HealthStatus::warning);
  EXPECT_EQ(gpu_item(std::nullopt).detail, "Couldn't detect your GPU.");

  // newer decides whether latest is set at all. A default ModVersion is enough, since the cases
  // turn on its presence and not its content.
  auto entry = [](bool checked, bool newer) {
    mods::UpdateCheckEntry e;
    e.checked = checked;
    if (newer) e.latest = content::ModVersion{};
    return e;
  };
  struct Case {
    std::vector<mods::UpdateCheckEntry> entries;
    HealthStatus status;
    std::string detail;
  };
  // A found update outranks a failed lookup: one newer and one unchecked entry give a warning that
  // counts 1. With no update found, a single unchecked entry is enough for skipped, because the
  // list as a whole cannot be called up to date.
  const std::vector<Case> cases = {
      {{entry(true, true), entry(false, false)}, HealthStatus::warning, "1 mod outdated."},
      {{entry(true, true), entry(true, true), entry(true, false)}, HealthStatus::warning, "2 mods outdated."},
      {{entry(true, false), entry(false, false)},
       HealthStatus::skipped,
       "Couldn't check for updates (offline or provider unreachable)."},
      {{entry(true, false)}, HealthStatus::ok, "Everything is up to date."},
  };
  for (const auto& c : cases) {
    HealthCheckItem item = outdated_item(c.entries);
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_EQ(item.fixable, c.status == HealthStatus::warning);
  }
}

// Leaves enabled at its default. The tests below rely on a record being turned on unless they turn
// it off themselves.
mods::InstalledMod mod(std::string project_id, std::string name,
                       std::vector<content::ModDependency> dependencies = {},
                       content::ProjectType type = content::ProjectType::mod) {
  mods::InstalledMod m;
  m.project_id = std::move(project_id);
  m.name = std::move(name);
  m.dependencies = std::move(dependencies);
  m.project_type = type;
  return m;
}

// Without a project the entry points at nothing that could be looked up. Without a name the rows
// have to find one elsewhere, and in the end show the project id.
content::ModDependency dependency(std::optional<std::string> project, content::DependencyType type,
                                  std::optional<std::string> name = std::nullopt) {
  content::ModDependency d;
  d.project_id = std::move(project);
  d.dependency_type = type;
  d.project_name = std::move(name);
  return d;
}

TEST(HealthRows, DependenciesConflictsAndShaders) {
  using content::DependencyType;
  // Alpha's list mixes the kinds that must be told apart. lib is required and absent, B is both
  // required and incompatible and is present, and gone is incompatible but absent. The optional
  // and embedded entries, and the required one without a project id, must add nothing to the
  // Missing text.
  const std::vector<mods::InstalledMod> installed = {
      mod("A", "Alpha",
          {dependency("lib", DependencyType::required, "Lib API"), dependency("B", DependencyType::required),
           dependency("gone", DependencyType::incompatible, "Gone"),
           dependency("B", DependencyType::incompatible), dependency("opt", DependencyType::optional),
           dependency("emb", DependencyType::embedded),
           dependency(std::nullopt, DependencyType::required, "Nameless")}),
      mod("B", "Beta", {dependency("lib", DependencyType::required, "Lib API")}),
      mod("S", "Pretty Shaders", {}, content::ProjectType::shader),
  };
  auto items = content_items(installed);
  ASSERT_EQ(items.size(), 3u);
  // A missing project is listed once per need, so lib shows up for Alpha and again for Beta.
  // make_item derives the label from the row id.
  EXPECT_EQ(items[0], make_item("dependencies", HealthStatus::warning, "Missing: Lib API, Lib API.", true));
  EXPECT_EQ(items[0].label, "Mod dependencies");
  // The second name comes from the dependency entry, which has none here, so its id is shown: the
  // text says B although the installed record is called Beta.
  EXPECT_EQ(items[1], make_item("incompatible_mods", HealthStatus::error, "Conflicting: Alpha and B."));
  EXPECT_EQ(items[1].label, "Mod conflicts");
  EXPECT_EQ(items[2], make_item("shader_loader", HealthStatus::warning,
                                "Shader packs are installed but no shader loader (Iris/Oculus/OptiFine) was "
                                "found."));

  // The loader is recognised by its name in any of these spellings, and Iris Shaders shows that
  // further words may follow. Adding lib in the same pass meets both needs for it, which turns the
  // first row ok.
  for (const char* loader : {"OCULUS", "Iris Shaders", "optiFine"}) {
    auto with_loader = installed;
    with_loader.push_back(mod("L", loader, {}, content::ProjectType::mod));
    with_loader.push_back(mod("lib", "Lib API"));
    auto rows = content_items(with_loader);
    ASSERT_EQ(rows.size(), 3u) << loader;
    EXPECT_EQ(rows[0].detail, "All dependencies satisfied.");
    EXPECT_EQ(rows[0].status, HealthStatus::ok);
    EXPECT_EQ(rows[2].detail, "A shader loader (Iris/Oculus/OptiFine) is installed.");
  }
  // No conflict and no shader pack: only the dependency row.
  auto plain = content_items({mod("B", "Beta", {dependency("A", DependencyType::incompatible)})});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].status, HealthStatus::ok);
}

TEST(HealthRows, ATurnedOffRequirementIsNotSatisfiedAndTurnedOffItemsNeedNothing) {
  using content::DependencyType;
  // Takes its argument by value, so the shared records stay turned on for the other cases.
  auto off = [](mods::InstalledMod m) {
    m.enabled = false;
    return m;
  };
  // Zoomify needs both other projects, and yacl needs fabric_api too, so fabric_api is needed
  // twice. That separates naming per record from naming per need in the cases below. The entries
  // carry no project name, so a name has to come from a record, the cache or the id.
  const auto zoomify = mod(
      "w7ThoJFB", "Zoomify",
      {dependency("P7dR8mSH", DependencyType::required), dependency("1eAoo2KR", DependencyType::required)});
  const auto yacl =
      mod("1eAoo2KR", "YetAnotherConfigLib", {dependency("P7dR8mSH", DependencyType::required)});
  const auto fabric_api = mod("P7dR8mSH", "Fabric API");
  // Answers for one id of one source. The records leave their source at its default, so the cached
  // name can appear in the text only if that default is Modrinth.
  const CachedProjectName cache = [](content::ContentSource source, const std::string& id) {
    return source == content::ContentSource::modrinth && id == "P7dR8mSH"
               ? std::optional<std::string>("Fabric API")
               : std::nullopt;
  };
  // The row, and the instance-check warnings the same rule gives (one per project, its first need).
  struct Case {
    std::vector<mods::InstalledMod> installed;
    CachedProjectName cached;
    HealthStatus status;
    std::string detail;
    std::vector<launch::ValidationIssue> issues;
  };
  const launch::ValidationIssue api_off{"turned_off_dependency",
                                        "Zoomify needs Fabric API, which is turned off.", "warning"};
  // With yacl turned off, Fabric API is missing once and not twice, since yacl's own need no
  // longer counts. Missing projects are listed before turned-off ones. A warning names the first
  // record in list order that has the need, so swapping zoomify and yacl changes the warning but
  // not the row.
  const Case cases[] = {
      {{zoomify, yacl, fabric_api}, {}, HealthStatus::ok, "All dependencies satisfied.", {}},
      // Named once by its record, whoever needs it.
      {{zoomify, yacl, off(fabric_api)}, {}, HealthStatus::warning, "Turned off: Fabric API.", {api_off}},
      {{yacl, zoomify, off(fabric_api)},
       {},
       HealthStatus::warning,
       "Turned off: Fabric API.",
       {{"turned_off_dependency", "YetAnotherConfigLib needs Fabric API, which is turned off.", "warning"}}},
      // A turned-on copy of the project satisfies it.
      {{zoomify, yacl, off(fabric_api), fabric_api}, {}, HealthStatus::ok, "All dependencies satisfied.", {}},
      // Uninstalled: the cached project's name, each time it is needed; the id when nothing names it.
      {{zoomify, yacl},
       cache,
       HealthStatus::warning,
       "Missing: Fabric API, Fabric API.",
       {{"missing_dependency", "Zoomify needs Fabric API, which isn't installed.", "warning"}}},
      {{zoomify, yacl},
       {},
       HealthStatus::warning,
       "Missing: P7dR8mSH, P7dR8mSH.",
       {{"missing_dependency", "Zoomify needs P7dR8mSH, which isn't installed.", "warning"}}},
      {{zoomify, off(yacl)},
       cache,
       HealthStatus::warning,
       "Missing: Fabric API. Turned off: YetAnotherConfigLib.",
       {{"missing_dependency", "Zoomify needs Fabric API, which isn't installed.", "warning"},
        {"turned_off_dependency", "Zoomify needs YetAnotherConfigLib, which is turned off.", "warning"}}},
      // A turned-off item needs nothing.
      {{off(zoomify), off(yacl), off(fabric_api)},
       cache,
       HealthStatus::ok,
       "All dependencies satisfied.",
       {}},
  };
  for (const auto& c : cases) {
    const auto items = content_items(c.installed, c.cached);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0], make_item("dependencies", c.status, c.detail, c.status != HealthStatus::ok))
        << c.detail;
    EXPECT_EQ(dependency_issues(unmet_dependencies(c.installed, c.cached)), c.issues) << c.detail;
  }
  // Nor does it clash: a conflict needs both sides turned on.
  const auto clashing = mod("B", "Beta", {dependency("A", DependencyType::incompatible, "Alpha")});
  // A count of 2 is the dependency row plus the conflict row, and 1 means that the conflict row is
  // gone. Turning off either side is enough.
  EXPECT_EQ(content_items({clashing, mod("A", "Alpha")}).size(), 2u);
  EXPECT_EQ(content_items({clashing, off(mod("A", "Alpha"))}).size(), 1u);
  EXPECT_EQ(content_items({off(clashing), mod("A", "Alpha")}).size(), 1u);

  // The result is null in two situations: a turned-on copy stands beside the turned-off one, or
  // the project has no record in the list.
  EXPECT_EQ(turned_off_record({zoomify, off(fabric_api)}, "P7dR8mSH")->name, "Fabric API");
  EXPECT_EQ(turned_off_record({off(fabric_api), fabric_api}, "P7dR8mSH"), nullptr);
  EXPECT_EQ(turned_off_record({zoomify}, "P7dR8mSH"), nullptr);
}

TEST(HealthReport, ScoreAndJsonForm) {
  // Adds a skipped row to whatever is asked for, so the full 100 for no warnings and no errors
  // shows that skipped costs nothing.
  auto rows = [](std::size_t warnings, std::size_t errors) {
    std::vector<HealthCheckItem> items(warnings, make_item("gpu", HealthStatus::warning, "w"));
    items.insert(items.end(), errors, make_item("disk", HealthStatus::error, "e"));
    items.push_back(make_item("ram", HealthStatus::skipped, "s"));
    return items;
  };
  // A warning costs 5 and an error 20: 100 - 2 * 5 - 20 = 70. Five errors reach exactly 0, while
  // three warnings and six errors add up to 135, where the score has to stop at 0 instead of
  // wrapping round.
  EXPECT_EQ(health_score(rows(2, 1)), 70u);
  EXPECT_EQ(health_score(rows(1, 1)), 75u);
  EXPECT_EQ(health_score(rows(0, 5)), 0u);
  EXPECT_EQ(health_score(rows(3, 6)), 0u);
  EXPECT_EQ(health_score(rows(0, 0)), 100u);

  HealthReport report;
  report.items = {make_item("installation", HealthStatus::error, "No client.", true),
                  make_item("ram", HealthStatus::warning, "Low \"memory\".")};
  report.items[1].fix = FixSuggestion{"Raise to 3072 MB", SetMemoryFix{3072}};
  report.score = health_score(report.items);
  // The text is compared as a whole, so key order counts along with the values. The first item
  // shows that an absent fix is written as null and not left out, the second shows escaped quotes
  // and the type that tags an action.
  EXPECT_EQ(
      json::dump_compact(serialize_health_report(report)),
      R"({"score":75,"items":[{"id":"installation","label":"Minecraft installation","status":"error",)"
      R"("detail":"No client.","fixable":true,"fix":null},{"id":"ram","label":"Memory allocation",)"
      R"("status":"warning","detail":"Low \"memory\".","fixable":false,"fix":{"label":"Raise to 3072 MB",)"
      R"("action":{"type":"set_memory","mb":3072}}}]})");
  EXPECT_EQ(to_word(HealthStatus::skipped), "skipped");
}

}  // namespace
}  // namespace tolvar::health
