// The crash matcher over real-format log, crash-report and JVM error lines: each finding kind, the
// platform-id and version rules, finding order, de-duplication, the suspects block and the crash-report path
// line.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/crash/crash_patterns.hpp"
#include "support/sandbox.hpp"

namespace tolvar::crash {
namespace {

// Feeds log text to match_crash_patterns and compares the findings with an exact, ordered list.
// Most tests hand rows of text and expected findings to expect_cases, which checks each row by
// itself; the real logs and the JVM error files are read from the fixtures folder first. The last
// tests call the smaller helpers directly: platform ids, version requirements, mod references and
// the report path. No state passes from one test to the next, so a new row can be added without
// touching the others.
ModRef mod(std::string id, std::optional<std::string> name = std::nullopt) {
  return ModRef{std::move(id), std::move(name)};
}

// The expected list is complete and in order; an empty one says the text must give no finding at
// all.
struct Case {
  std::string text;
  std::vector<CrashFinding> expected;
};

// Compares count first, then position by position, so an extra, missing or reordered finding fails
// the row. The trace prints the row's text with a failure.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = match_crash_patterns(c.text);
    // EXPECT and not ASSERT, since an ASSERT would leave the function and skip the remaining rows.
    EXPECT_EQ(found.size(), c.expected.size());
    if (found.size() != c.expected.size()) continue;  // the other rows still run
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i] == c.expected[i]) << "finding " << i;
  }
}

// The advice line "Install foo, version 2.0 or later" looks much like a requirement line. The row
// that uses this header expects a single finding, so the header itself must add none.
const std::string kFabricHeader =
    "[main/ERROR]: Incompatible mods found!\n"
    "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or each "
    "other!\nA potential solution has been determined, this may resolve your problem:\n"
    "\t - Install foo, version 2.0 or later.\nMore details:\n";

// The wording at the end of a requirement decides the kind: "which is missing" gives
// MissingDependency, "only the wrong version is present" gives a mismatch. Platform ids change
// this. A missing minecraft or Java gives nothing, while a wrong version of java, minecraft or
// fabricloader becomes NeedsJava, WrongMinecraftVersion or NeedsLoader instead of a mismatch. The
// mod that requires comes first in a finding, the mod it requires second.
TEST(CrashPatterns, FabricDependencyLines) {
  // The Java number is read from the requirement, not from the version present: ">=17" gives 17
  // and the old style ">=1.8" gives 8. "1.6" and "any version" both end at the fallback 21, and
  // being equal they leave one finding. In the "Could not find required mod" form the text has ids
  // only, so the findings carry no names, and the minecraft line is dropped as above.
  expect_cases({
      {"", {}},
      {kFabricHeader + "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0 or later of mod 'Foo' "
                       "(foo), which is missing!\n",
       {MissingDependency{mod("foo-addon", "Foo Addon"), mod("foo", "Foo")}}},
      // A bare id; the same line twice counts once; a second requirer is a second finding.
      {"\t - Mod 'Foo Addon' (foo-addon) 1.0 requires any version of fabric-api, which is missing!\n"
       "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires any version of fabric-api, which is missing!\n"
       "\t - Mod 'Bar' (bar) 2.1 requires any version of fabric-api, which is missing!\n",
       {MissingDependency{mod("foo-addon", "Foo Addon"), mod("fabric-api")},
        MissingDependency{mod("bar", "Bar"), mod("fabric-api")}}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version 1.20.1 of minecraft, which is missing!\n"
       "\t - Mod 'Foo' (foo) 1.0 requires version >=17 of Java, which is missing!\n",
       {}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version >=17 of java, but only the wrong version is present: 8!\n",
       {NeedsJava{17}}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version >=1.8 of java, but only the wrong version is present: "
       "1.7!\n",
       {NeedsJava{8}}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version 1.6 of java, but only the wrong version is present!\n"
       "\t - Mod 'Foo' (foo) 1.0 requires any version of java, but only the wrong version is present!\n",
       {NeedsJava{21}}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version 1.20.1 of minecraft, but only the wrong version is "
       "present: "
       "1.21!\n",
       {WrongMinecraftVersion{mod("foo", "Foo")}}},
      {"\t - Mod 'Foo' (foo) 1.0 requires version >=0.15 of fabricloader, but only the wrong version is "
       "present!\n",
       {NeedsLoader{mod("foo", "Foo"), "Fabric Loader"}}},
      {"\t - Mod 'Iris' (iris) 1.6.4 requires any version between 0.5.0 (inclusive) and 0.6.0 (exclusive) of "
       "mod "
       "'Sodium' (sodium), but only the wrong version is present: 0.4.10!\n",
       {DependencyVersionMismatch{mod("iris", "Iris"), mod("sodium", "Sodium")}}},
      {"\t - Mod 'Foo' (foo) 1.0 is incompatible with any version of mod 'Bar Mod' (bar), but it is "
       "present!\n",
       {IncompatibleMods{mod("foo", "Foo"), mod("bar", "Bar Mod")}}},
      {"Could not find required mod: foo-addon requires {foo @ [2.0,)}\n"
       "Could not find required mod: foo-addon requires {minecraft @ [1.20,)}\n",
       {MissingDependency{mod("foo-addon"), mod("foo")}}},
  });
}

// Here the actual version decides: '[MISSING]' gives MissingDependency and a number such as '10.1'
// gives DependencyVersionMismatch. The line names the dependency before the mod that asked for it,
// so the two swap places in the finding. A platform id takes its own kind even when marked
// missing, as with forge. For java the range '[17,)' yields the fallback 21, unlike ">=17" in the
// Fabric lines.
TEST(CrashPatterns, ForgeAndJavaLines) {
  // Class file version minus 44 is the Java version, so 65.0 means 21 and 61.0 means 17. Both
  // lines together leave one finding, for 21. The number 99999999999 does not fit in 32 bits and
  // must be passed over without a finding. A duplicate mod whose file list holds nothing but
  // commas is still reported, with an empty list. The two heap messages describe one problem and
  // count once.
  expect_cases({
      {"Missing or unsupported mandatory dependencies:\n"
       "\tMod ID: 'bar_lib', Requested by: 'foo', Expected range: '[11,)', Actual version: '[MISSING]'\n",
       {MissingDependency{mod("foo"), mod("bar_lib")}}},
      {"\tMod ID: 'bar_lib', Requested by: 'foo', Expected range: '[11,)', Actual version: '10.1'\n",
       {DependencyVersionMismatch{mod("foo"), mod("bar_lib")}}},
      {"\tMod ID: 'forge', Requested by: 'foo', Expected range: '[47.1,)', Actual version: '[MISSING]'\n"
       "\tMod ID: 'java', Requested by: 'foo', Expected range: '[17,)', Actual version: '8'\n",
       {NeedsLoader{mod("foo"), "Forge"}, NeedsJava{21}}},
      {"Mod ID: 'foo' from mod files: [foo-1.jar, foo-2.jar]\nMod ID: 'bar' from mod files: , ,\n",
       {DuplicateMod{"foo", {"foo-1.jar", "foo-2.jar"}}, DuplicateMod{"bar", {}}}},
      {"java.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been compiled by a more "
       "recent "
       "version of the Java Runtime (class file version 65.0), this version of the Java Runtime only "
       "recognizes "
       "class file versions up to 52.0\n"
       "(class file version 61.0), this version of the Java Runtime only recognizes class file versions up "
       "to 52\n",
       {NeedsJava{21}}},
      {"(class file version 99999999999), this version of the Java Runtime only recognizes class file "
       "versions up "
       "to 52\n",
       {}},
      {"java.lang.ClassCastException: class jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast "
       "to "
       "class java.net.URLClassLoader\n",
       {OldForgeNeedsJava8{}}},
      {"java.lang.OutOfMemoryError", {OutOfMemory{}}},
      {"Error occurred during initialization of VM\nCould not reserve enough space for 8388608KB object "
       "heap\n"
       "Invalid maximum heap size: -Xmx99999g\n",
       {MemoryReservationFailed{}}},
  });
}

// Loader failures are tied to a mod by the id in the line. The Mixin row names sodium twice and
// gets one finding for it; its ids come without display names, while the "Name (id) has failed"
// form supplies both. Minecraft itself is a platform id and is never blamed, even when the line
// says it failed to load.
TEST(CrashPatterns, ModFailuresGraphicsAndDamagedFiles) {
  // A driver is blamed when a fatal error comes with a frame inside its library: the access
  // violation alone gives nothing, and so does a plain log line mentioning libgallium. Library
  // names match in any case, as IG9ICD64.DLL shows. A GLFW error is enough without a frame but
  // tells no vendor. For damaged files, only the last part of the jar path is kept, with either
  // kind of slash, and a named jar replaces the nameless finding that the main class line would
  // give.
  expect_cases({
      {"Mixin apply for mod sodium failed sodium.mixins.json:X from mod sodium failed injection check\n"
       "org.spongepowered.asm.mixin.injection.throwables.InjectionError: Critical injection failure: @Inject "
       "from mod lithium -> x\n"
       "Could not execute entrypoint stage 'main' due to errors, provided by 'foo-addon'\n",
       {ModFailed{mod("sodium")}, ModFailed{mod("lithium")}, ModFailed{mod("foo-addon")}}},
      {"[main/ERROR]: Cool Mod (coolmod) has failed to load correctly\n"
       "[main/ERROR] Minecraft (minecraft) has failed to load correctly\n"
       "\tBar Mod (bar) encountered an error during the common_setup event phase\n",
       {ModFailed{mod("coolmod", "Cool Mod")}, ModFailed{mod("bar", "Bar Mod")}}},
      // A failure at the start of a line (Forge 1.14 lists them unindented) and at the start of the text.
      {"net.minecraftforge.fml.LoadingFailedException: Loading errors encountered: [\n"
       "Backpacked (backpacked) has failed to load correctly\n"
       "\u00a77Attempted to load class net/minecraft/client/renderer/texture/AtlasTexture for invalid dist "
       "DEDICATED_SERVER\n]\n",
       {ModFailed{mod("backpacked", "Backpacked")}}},
      {"Cool Mod (coolmod) has failed to load correctly\n", {ModFailed{mod("coolmod", "Cool Mod")}}},
      {"#  EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n# C  [nvoglv64.dll+0xd3b6f0]\n",
       {GpuDriverCrash{GpuVendor::nvidia}}},
      {"A fatal error has been detected by the Java Runtime Environment\n# C  [IG9ICD64.DLL+0x1]\n",
       {GpuDriverCrash{GpuVendor::intel}}},
      {"EXCEPTION_ACCESS_VIOLATION\n# C  [atio6axx.dll+0x1]\n", {GpuDriverCrash{GpuVendor::amd}}},
      {"#  EXCEPTION_ACCESS_VIOLATION (0xc0000005)\n", {}},
      {"[Render thread/ERROR]: GLFW error 65542: WGL: The driver does not appear to support OpenGL.\n",
       {GpuDriverCrash{}}},
      // This platform's driver libraries in a JVM fatal error.
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  "
       "[radeonsi_dri.so+0x5d2a61]\n",
       {GpuDriverCrash{GpuVendor::amd}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  [libdrm_amdgpu.so.1+0x8]\n",
       {GpuDriverCrash{GpuVendor::amd}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  [iris_dri.so+0x5b6c7d]\n",
       {GpuDriverCrash{GpuVendor::intel}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  [i965_dri.so+0x1]\n",
       {GpuDriverCrash{GpuVendor::intel}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  [libGLX_nvidia.so.0+0x1]\n",
       {GpuDriverCrash{GpuVendor::nvidia}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# V  [libjvm.so+0x5c1f20]\n", {}},
      // Mesa 24.2 and later run the AMD and Intel drivers inside libgallium (no vendor in its name); crocus
      // is Intel's older Gallium driver.
      {"# A fatal error has been detected by the Java Runtime Environment:\n#\n#  SIGSEGV (0xb) at "
       "pc=0x00007fae4755040d, pid=4242, tid=4260\n#\n# Problematic frame:\n"
       "# C  [libgallium-24.2.8-1ubuntu1~24.04.1.so+0x15040d]\n",
       {GpuDriverCrash{}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  "
       "[libgallium-25.0.1.so+0x8fe84]\n",
       {GpuDriverCrash{}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  "
       "[libgallium_dri.so+0x1d2723]\n",
       {GpuDriverCrash{}}},
      {"# A fatal error has been detected by the Java Runtime Environment:\n# C  [crocus_dri.so+0x3a1b2c]\n",
       {GpuDriverCrash{GpuVendor::intel}}},
      {"[Render thread/INFO]: OpenGL loaded from libgallium-24.2.8.so\n", {}},
      {"Caused by: java.util.zip.ZipException: error in opening zip file "
       "/home/u/.minecraft/mods/broken.jar\n",
       {CorruptFiles{"broken.jar"}}},
      {"java.util.zip.ZipException: zip END header not found\n", {CorruptFiles{}}},
      // A resource pack the game cannot read is not a damaged game file; a damaged jar after it still is.
      {"[14:39:09] [Render thread/WARN]: Couldn't get pack info for: java.util.zip.ZipException: invalid CEN "
       "header (bad entry name)\n",
       {}},
      {"[Render thread/WARN]: Couldn't get pack info for: java.util.zip.ZipException: invalid CEN header\n"
       "Caused by: java.util.zip.ZipException: error in opening zip file "
       "/home/u/.minecraft/mods/broken.jar\n",
       {CorruptFiles{"broken.jar"}}},
      {"Error: Could not find or load main class net.minecraft.client.main.Main\n", {CorruptFiles{}}},
      {"Error: Could not find or load main class x\nInvalid or corrupt jarfile C:\\mods\\a b\\bad.jar\n",
       {CorruptFiles{"bad.jar"}}},
  });
}

// Suspects are the weakest evidence and come last. The missing-dependency row, which already names
// foo, reports no suspects, whereas OutOfMemory names no mod and the suspects stay beside it.
TEST(CrashPatterns, SuspectedModsBlock) {
  // At most three mods are kept, so D and E fall away. A repeated id keeps its first name, "A" and
  // not "A again", and a second block is ignored. In the multi-line form, version and tracker
  // lines are not mods, minecraft is skipped, and the blank line ends the block before Late. NONE
  // closes the block at once, even with a deeper line after it.
  expect_cases({
      {"Suspected Mods: Foo (foo), Bar (bar)\n", {SuspectedMods{{mod("foo", "Foo"), mod("bar", "Bar")}}}},
      {"-- Head --\nStacktrace:\n\tat x\nSuspected Mods: \n\tFoo (foo), Version: 1.0\n\t\tIssue tracker URL: "
       "https://example.invalid/issues\n\tMinecraft (minecraft), Version: 1.20.1\n\tBar (bar), Version: 2\n\n"
       "\tLate (late)\n",
       {SuspectedMods{{mod("foo", "Foo"), mod("bar", "Bar")}}}},
      {"Suspected Mods: A (a), B (b), C (c), D (d), E (e)\n",
       {SuspectedMods{{mod("a", "A"), mod("b", "B"), mod("c", "C")}}}},
      {"Suspected Mods: A (a), A again (a)\nSuspected Mods: Z (z)\n", {SuspectedMods{{mod("a", "A")}}}},
      {"Suspected Mods: NONE\n", {}},
      {"\t - Mod 'Foo' (foo) 1.0 requires any version of bar, which is missing!\nSuspected Mods: Foo (foo)\n",
       {MissingDependency{mod("foo", "Foo"), mod("bar")}}},
      {"Suspected Mod: Foo (foo)\njava.lang.OutOfMemoryError\n",
       {OutOfMemory{}, SuspectedMods{{mod("foo", "Foo")}}}},
      // An indented marker: only lines indented deeper continue it; its neighbours are other details.
      {"\tSuspected Mods: Foo (foo)\n\t\tBar (bar)\n\tType: Client (map_client.txt)\n",
       {SuspectedMods{{mod("foo", "Foo"), mod("bar", "Bar")}}}},
      {"  Suspected Mods: Unknown\n  Type: Client (map_client.txt)\n  Profiler Position: N/A (disabled)\n",
       {}},
      {"\tSuspected Mods: NONE\n\t\tFoo (foo)\n", {}},
  });
}

// Whole real logs and reports (tests/fixtures/crash/README.md says whence).
TEST(CrashPatterns, RealLogsAndReports) {
  // Holds a file name inside the crash fixtures folder and the full list of findings for that
  // file.
  struct RealCase {
    const char* file;
    std::vector<CrashFinding> expected;
  };
  const std::vector<RealCase> cases{
      // Four load failures, each followed by its exception line: no name runs over a line break.
      {"forge_multi_failure.log",
       {ModFailed{mod("embeddium", "Embeddium")}, ModFailed{mod("oculus", "Oculus")},
        ModFailed{mod("notenoughanimations", "Not Enough Animations")},
        ModFailed{mod("sound_physics_remastered", "Sound Physics Remastered")}}},
      // "Suspected Mods: Unknown" among the indented system details.
      {"out_of_memory.txt", {OutOfMemory{}}},
      {"loader_exception_mod_crash4.txt", {SuspectedMods{{mod("kathairis", "Kathairis")}}}},
      // The class file refused by Java 8 explains the missing main class: no damaged files.
      {"too_old_java.txt", {NeedsJava{16}}},
      {"linux_nvidia_fatal_error.log", {GpuDriverCrash{GpuVendor::nvidia}}},
      // Forge 1.14.4 lists the failed mod at the start of a line.
      {"forge_1_14_4_mod_fatal.log", {ModFailed{mod("backpacked", "Backpacked")}}},
      // A game that ran and stopped normally, warning about resource packs it cannot read.
      {"quilt_resource_pack_zip.log", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // TOLVAR_FIXTURES_DIR has to be defined by the build as a string literal, or this does not
    // compile.
    const auto found =
        match_crash_patterns(test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "crash" / c.file));
    // The counts must agree before the loop below may index both lists with the same i.
    EXPECT_EQ(found.size(), c.expected.size());
    if (found.size() != c.expected.size()) continue;  // the other rows still run
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i] == c.expected[i]) << "finding " << i;
  }
}

// A JVM fatal-error file lists every loaded library, the graphics driver among them: only its native frames
// name the library that crashed. Built from the files of tests/fixtures/crash (README.md says how).
TEST(CrashPatterns, FatalErrorFileBlamesTheDriverOnlyFromItsFrames) {
  const auto fixture = [](const char* name) {
    return test::read_text(std::filesystem::path(TOLVAR_FIXTURES_DIR) / "crash" / name);
  };
  // Swaps one library name for another to turn a fixture into its counterpart. The text is taken
  // by value, so the loaded fixtures stay unchanged for the later rows. An empty `from` must not
  // be passed: it would match at every position and the loop would not end.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    // Text without a match comes back unchanged, yet the rows below would notice. Unchanged
    // windows or linux text gives no finding where a driver is expected, and unchanged console
    // text gives NVIDIA where none is.
    return text;
  };
  const std::string windows = fixture("hs_err_windows_openal.log");
  const std::string linux = fixture("hs_err_linux_libjvm.log");
  // RealLogsAndReports expects NVIDIA from this same file, so it serves here as a header that
  // really blames the driver.
  const std::string console = fixture("linux_nvidia_fatal_error.log");
  // Rows with no finding have a counterpart where a driver stands in a frame, so the difference in
  // result comes from the frame and not from the library lists around it. When the console text
  // precedes the file, the first header decides: with libjvm.so in it nothing is found, with the
  // NVIDIA library the driver is.
  expect_cases({
      // The sound library crashed; the AMD driver is only loaded.
      {windows, {}},
      // The JVM crashed; the NVIDIA driver is in the memory map, the events and the library list.
      {linux, {}},
      // The game's console copy of the header, then the file: its first frames are the JVM's.
      {replaced(console, "libnvidia-glcore.so.550.67+0x9d4cfc", "libjvm.so+0x5c1f20") + "\n" + linux, {}},
      // A driver as the problematic frame, or among the native frames below the JVM's, is still found.
      {replaced(windows, "OpenAL64.dll+0x", "atio6axx.dll+0x"), {GpuDriverCrash{GpuVendor::amd}}},
      {replaced(linux, "C  [liblwjgl.so+0x3c1a2]", "C  [libnvidia-glcore.so.535.129.03+0x9d4cfc]"),
       {GpuDriverCrash{GpuVendor::nvidia}}},
      {console + "\n" + linux, {GpuDriverCrash{GpuVendor::nvidia}}},
  });
}

// The text has the graphics error first and the missing mod last, but the findings come out the
// other way round. Their order follows the matcher's steps, not the position in the log.
TEST(CrashPatterns, FindingsFollowTheStepOrder) {
  expect_cases(
      {{"GLFW error 65543\njava.lang.OutOfMemoryError: Java heap space\n"
        "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires any version of foo, which is missing!\n",
        {MissingDependency{mod("foo-addon", "Foo Addon"), mod("foo")}, OutOfMemory{}, GpuDriverCrash{}}}});
}

TEST(CrashPatterns, VersionRequirementsAndPlatformIds) {
  // Platform ids compare without regard to case.
  EXPECT_TRUE(is_platform_mod_id("JavaFML"));
  EXPECT_TRUE(is_platform_mod_id("quilt_loader"));
  // Hyphen and underscore are different characters here, so only the spelling with the underscore
  // counts.
  EXPECT_FALSE(is_platform_mod_id("quilt-loader"));
  // The id is not trimmed by this check; spaces have to be removed beforehand, as make_mod_ref
  // does.
  EXPECT_FALSE(is_platform_mod_id(" java"));
  const CrashFinding loader = NeedsLoader{mod("a"), "NeoForge"};
  // An empty requirement is enough for a loader, since the finding holds the loader's display name
  // and no version.
  EXPECT_TRUE(classify_version_requirement(mod("a"), mod("NeoForge"), "") == loader);
  const CrashFinding mismatch = DependencyVersionMismatch{mod("a"), mod("")};
  // An empty id is no platform id, so it falls through to the ordinary mismatch.
  EXPECT_TRUE(classify_version_requirement(mod("a"), mod(""), "") == mismatch);
  // Both parts are trimmed, and a name of nothing but blanks becomes no name instead of an empty
  // one.
  EXPECT_EQ(make_mod_ref("  foo ", " \t"), mod("foo"));
  EXPECT_EQ(make_mod_ref("foo", " Foo Mod "), mod("foo", "Foo Mod"));
}

TEST(CrashPatterns, CrashReportPathLine) {
  // The second "#@!@#" marker sits between the colon and the path and must not become part of it;
  // the line end is cut off as well.
  EXPECT_EQ(find_crash_report_path("[Render thread/INFO]: #@!@# Game crashed! Crash report saved to: #@!@# "
                                   "/g/crash-reports/crash-2024-01-01_10.00.00-client.txt\n"),
            "/g/crash-reports/crash-2024-01-01_10.00.00-client.txt");
  // The colon and the markers are optional and the path may contain spaces. It ends at the first
  // ".txt", so neither ".bak" nor the later y.txt is taken in.
  EXPECT_EQ(find_crash_report_path("Crash report saved to /a b/x.txt.bak and y.txt"), "/a b/x.txt");
  EXPECT_EQ(find_crash_report_path("no report here"), std::nullopt);
}

}  // namespace
}  // namespace tolvar::crash
