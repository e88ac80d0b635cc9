// Explaining findings: memory texts and sums, Java offers, mod names and fixes chosen from the jars of the
// mods folder and the enabled installed records.
#include <gtest/gtest.h>

#include "services/crash/crash_explanations.hpp"

namespace tolvar::crash {
namespace {

using content::FixSuggestion;
// The ull suffix makes the product 64-bit from the start. PC totals are passed in bytes, while an
// instance's memory setting is in megabytes.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

mods::InstalledMod record(std::string name, std::string file, bool enabled = true) {
  mods::InstalledMod mod;
  // Has to come before the move below, which leaves `name` with unspecified contents.
  mod.project_id = "proj-" + name;
  mod.source = content::ContentSource::curseforge;
  mod.name = std::move(name);
  mod.file_name = std::move(file);
  mod.enabled = enabled;
  return mod;
}

// Gives the tests three situations: foo-2.jar has an enabled record and two mod ids, off.jar has a
// record that is turned off, and Bar-1.0.jar has no record at all.
ModsContext context() {
  return ModsContext{{{"Bar-1.0.jar", {"bar"}}, {"foo-2.jar", {"foo", "foo_core"}}, {"off.jar", {"off"}}},
                     {record("Foo Mod", "foo-2.jar"), record("Off Mod", "off.jar", false)}};
}

// Explains one finding for a 1.20.1 instance on a PC with 16 GB unless told otherwise. It expects
// an explanation to exist; if none comes, the test fails but goes on with an empty issue instead
// of reading an empty optional.
CrashIssue describe(const CrashFinding& finding, std::optional<std::uint32_t> memory = std::nullopt,
                    std::uint64_t total = 16 * kGiB) {
  instance::MinecraftInstance instance;
  instance.minecraft_version = "1.20.1";
  instance.memory_mb = memory;
  auto issue = describe_crash_finding(finding, instance, context(), total);
  EXPECT_TRUE(issue.has_value());
  return issue.value_or(CrashIssue{});
}

TEST(CrashExplanations, MemoryTextsAndSums) {
  EXPECT_EQ(format_memory_gb(2048), "2 GB");
  // 4100 / 1024 is just over 4.00, and the zero decimal is dropped. In the last case 1280 / 1024
  // is exactly 1.25 and shows as 1.2, not 1.3.
  EXPECT_EQ(format_memory_gb(4100), "4 GB");
  EXPECT_EQ(format_memory_gb(1536), "1.5 GB");
  EXPECT_EQ(format_memory_gb(3000), "2.9 GB");
  EXPECT_EQ(format_memory_gb(1280), "1.2 GB");
  // The suggestion is half as much again, brought up to a multiple of 512: 4096 gives 6144, while
  // 3000 gives 4500 and then 4608.
  EXPECT_EQ(suggested_memory_mb(4096, 16 * kGiB), 6144u);
  EXPECT_EQ(suggested_memory_mb(3000, 16 * kGiB), 4608u);
  EXPECT_EQ(suggested_memory_mb(4294967295u, 1ull << 53), 6442450944u);  // no 32-bit wrap

  EXPECT_EQ(describe(OutOfMemory{}, 4096),
            (CrashIssue{"Minecraft ran out of memory",
                        "It was given 4 GB of RAM, which wasn't enough for this game and its mods.",
                        {FixSuggestion{"Give it 6 GB", content::SetMemoryFix{6144}}}}));
  EXPECT_EQ(describe(OutOfMemory{}, 3000).fixes.at(0),
            (FixSuggestion{"Give it 4.5 GB", content::SetMemoryFix{4608}}));
  // With 6 GB of 8 already given, the advice changes from raising the memory to lightening the
  // load.
  EXPECT_EQ(describe(OutOfMemory{}, 6144, 8 * kGiB).detail,
            "It already has 6 GB of your PC's 8 GB. Remove some heavy mods or shaders, or close other "
            "programs while "
            "playing.");
  // An instance without a memory setting of its own is described as having 4 GB.
  EXPECT_EQ(describe(OutOfMemory{}).detail.substr(0, 19), "It was given 4 GB o");
  // When the PC's total is given as 0, no larger amount is offered.
  EXPECT_TRUE(describe(OutOfMemory{}, 4096, 0).fixes.empty());

  // With no amount set there is nothing to lower, so both the closing words and the fix are
  // missing.
  const auto unset = describe(MemoryReservationFailed{});
  EXPECT_TRUE(unset.detail.ends_with("(browsers use a lot)."));
  EXPECT_TRUE(unset.fixes.empty());
  const auto high = describe(MemoryReservationFailed{}, 12288);
  EXPECT_TRUE(high.detail.ends_with("(browsers use a lot) or lower the amount."));
  EXPECT_EQ(high.fixes, (std::vector<FixSuggestion>{{"Lower it to 4 GB", content::SetMemoryFix{4096}}}));
  // The target depends on the PC: the same 12288 MB is lowered to 4096 with 16 GB in total, but to
  // 8192 with 64 GB.
  EXPECT_EQ(describe(MemoryReservationFailed{}, 12288, 64 * kGiB).fixes.at(0).action,
            content::FixAction{content::SetMemoryFix{8192}});
}

TEST(CrashExplanations, JavaGraphicsAndDamagedFiles) {
  // The title and the fix name Java 17 while the detail keeps the 16 from the finding. Requests
  // for 8 and 30 keep their number in the title.
  const auto java16 = describe(NeedsJava{16});
  EXPECT_EQ(java16.title, "This needs Java 17");
  EXPECT_EQ(java16.detail,
            "The game or one of its mods was built for Java 16 or newer, but an older Java ran it.");
  EXPECT_EQ(java16.fixes, (std::vector<FixSuggestion>{{"Switch to Java 17", content::UseJavaFix{17}}}));
  EXPECT_EQ(describe(NeedsJava{8}).title, "This needs Java 8");
  EXPECT_EQ(describe(NeedsJava{30}).title, "This needs Java 30");

  const auto gpu = describe(GpuDriverCrash{});
  EXPECT_EQ(gpu.detail,
            "Updating the graphics driver usually fixes this. If you use shaders, try without them first.");
  EXPECT_TRUE(gpu.fixes.empty());
  // Only a known vendor gets a link. The test asks driver_page for the expected address, so it
  // does not have to repeat it.
  const auto nvidia = describe(GpuDriverCrash{GpuVendor::nvidia});
  EXPECT_TRUE(nvidia.detail.starts_with("Updating the NVIDIA graphics driver"));
  EXPECT_EQ(nvidia.fixes.at(0).action,
            content::FixAction{content::OpenUrlFix{std::string(driver_page(GpuVendor::nvidia))}});

  EXPECT_EQ(describe(CorruptFiles{"foo-2.jar"}),
            (CrashIssue{
                "Foo Mod is damaged",
                "The file didn't download completely. Turn it off, then install it again from the Mods tab.",
                {FixSuggestion{"Turn off Foo Mod", content::DisableModFix{"foo-2.jar", "Foo Mod"}}}}));
  // Without an installed record the jar's file name stands in for the mod's name.
  EXPECT_EQ(describe(CorruptFiles{"Bar-1.0.jar"}).fixes.at(0).label, "Turn off Bar-1.0.jar");
  // With no file named, or one that is not among the mod jars, there is no mod to turn off, so
  // repairing the game files is offered instead.
  for (const CorruptFiles& generic : {CorruptFiles{}, CorruptFiles{"elsewhere.jar"}}) {
    const auto issue = describe(generic);
    EXPECT_EQ(issue.title, "Some game files are damaged");
    EXPECT_EQ(issue.fixes, (std::vector<FixSuggestion>{{"Repair game files", content::RepairFix{}}}));
  }
}

TEST(CrashExplanations, ModNamesAndFixes) {
  const auto ctx = context();
  // The id is matched regardless of case against the ids inside the jars, and the jar's file name
  // then leads to the record: FOO_CORE is found in foo-2.jar, whose record is "Foo Mod".
  EXPECT_EQ(mod_display_name(ctx, ModRef{"FOO_CORE", std::nullopt}), "Foo Mod");
  // A name that comes with the finding wins over the one in the record.
  EXPECT_EQ(mod_display_name(ctx, ModRef{"foo", "Log Name"}), "Log Name");
  EXPECT_EQ(mod_display_name(ctx, ModRef{"off", std::nullopt}), "off");  // its record is turned off
  EXPECT_EQ(mod_display_name(ctx, ModRef{"bar", std::nullopt}), "bar");  // no record
  // No jar carries this id, so there is no file that could be turned off.
  EXPECT_EQ(turn_off_suggestion(ctx, ModRef{"missing", std::nullopt}), std::nullopt);

  const auto mismatch =
      describe(DependencyVersionMismatch{ModRef{"bar", std::nullopt}, ModRef{"foo", std::nullopt}});
  EXPECT_EQ(mismatch.title, "bar needs a different version of Foo Mod");
  // The two fixes aim at different mods: the update goes to foo, whose record supplies the source
  // and project id, and the turning off goes to bar, the mod that makes the demand.
  EXPECT_EQ(mismatch.fixes, (std::vector<FixSuggestion>{
                                {"Update Foo Mod", content::InstallModFix{content::ContentSource::curseforge,
                                                                          "proj-Foo Mod", "Foo Mod"}},
                                {"Turn off bar", content::DisableModFix{"Bar-1.0.jar", "bar"}}}));

  const auto wrong = describe(WrongMinecraftVersion{ModRef{"foo", std::nullopt}});
  // The version in the label is that of the instance which describe() sets up.
  EXPECT_EQ(wrong.fixes.at(0).label, "Get the 1.20.1 version");
  EXPECT_EQ(wrong.fixes.at(1).label, "Turn off Foo Mod");
  // bar has a jar but no record, so there is no project to fetch another version from and only
  // turning it off remains.
  EXPECT_EQ(describe(WrongMinecraftVersion{ModRef{"bar", "Bar"}}).fixes,
            (std::vector<FixSuggestion>{{"Turn off Bar", content::DisableModFix{"Bar-1.0.jar", "Bar"}}}));

  // The labels use file names even for foo-2.jar, which has a record with a proper name, because
  // one shared mod name could not tell the copies apart. foo-1.jar gets no offer.
  const auto duplicate = describe(DuplicateMod{"foo", {"foo-1.jar", "foo-2.jar", "Bar-1.0.jar"}});
  EXPECT_EQ(duplicate.title, "foo is installed more than once");
  EXPECT_EQ(duplicate.fixes,
            (std::vector<FixSuggestion>{
                {"Turn off foo-2.jar", content::DisableModFix{"foo-2.jar", "foo-2.jar"}},
                {"Turn off Bar-1.0.jar", content::DisableModFix{"Bar-1.0.jar", "Bar-1.0.jar"}}}));
  EXPECT_TRUE(describe(DuplicateMod{"x", {"a.jar"}}).fixes.empty());

  const auto suspects = describe(SuspectedMods{{ModRef{"foo", std::nullopt}, ModRef{"zed", "Zed"}}});
  EXPECT_EQ(suspects.title, "The crash points at Foo Mod, Zed");
  // zed appears in the title but has no jar in the context, so only foo gets a fix.
  EXPECT_EQ(suspects.fixes.size(), 1u);
  instance::MinecraftInstance instance;
  // Called directly because describe() would count the missing explanation as a failure.
  EXPECT_FALSE(
      describe_crash_finding(MissingDependency{std::nullopt, ModRef{"x", std::nullopt}}, instance, ctx, 0));
}

TEST(CrashExplanations, CandidateSlugs) {
  // Ids are trimmed, lowercased and given hyphens for underscores. A trailing number or "-base"
  // adds a second guess, which comes first: " YACL3 " gives yacl, then yacl3. The order is part of
  // the comparison.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"cloth_config2", {"cloth-config", "cloth-config2"}},
      {"fabric-api", {"fabric-api"}},
      {"fabric-api-base", {"fabric-api", "fabric-api-base"}},
      {"fabric-language-kotlin", {"fabric-language-kotlin"}},
      {" YACL3 ", {"yacl", "yacl3"}},
      {"cardinal-components-base", {"cardinal-components-api", "cardinal-components-base"}},
      {"Some_Mod", {"some-mod"}},
  };
  for (const auto& [id, slugs] : cases) EXPECT_EQ(mod_candidate_slugs(id), slugs) << id;
}

}  // namespace
}  // namespace tolvar::crash
