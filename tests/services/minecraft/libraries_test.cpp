/*
 * Checks how a library entry of a version file becomes a download: whether its rules admit a
 * system, which path its Maven name gives, which address and digest apply, which natives file
 * fits, and whether the result still needs queueing. The tests are mostly tables that pair an
 * input with its expected result, and SCOPED_TRACE names the failing row. Rules, paths and
 * artifacts are computed from values alone; only the queue test touches the disk, because files
 * already present are skipped.
 */
#include "services/minecraft/libraries.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar::minecraft {
namespace {

// Builds a rule from the parts a row needs. The os part stays absent unless a name or an
// architecture is given, which makes the rule match on each system; an os object with empty fields
// is a separate case, covered through version_only.
LibraryRule rule(std::string action, std::optional<std::string> os_name = std::nullopt,
                 std::optional<std::string> arch = std::nullopt,
                 std::optional<Json> features = std::nullopt) {
  LibraryRule r{std::move(action), std::nullopt, std::move(features)};
  if (os_name || arch) r.os = OsRule{std::move(os_name), std::move(arch), std::nullopt};
  return r;
}

// Makes a rule whose os part has a version pattern but no name or architecture. The table expects
// it to match for Windows and Linux alike, so the pattern does not take part in the decision.
LibraryRule version_only(std::string action) {
  LibraryRule r{std::move(action), OsRule{std::nullopt, std::nullopt, "^10\\."}, std::nullopt};
  return r;
}

// One row: a rule list and the expected answer for 64-bit Windows and for 64-bit Linux.
struct RuleCase {
  const char* name;
  std::vector<LibraryRule> rules;
  bool windows;
  bool linux;
};

// An empty list allows, but a list in which no rule matches refuses, as "allow osx" shows for both
// systems. A matching disallow after an allow turns the answer round: with "allow; disallow
// windows", Windows matches both rules and ends at false, while Linux matches the first and stays
// at true. System names are compared with case, and the architecture may be written "x86_64" or
// "64". A rule with a features object is skipped, even when the object is empty, so it neither
// allows nor forbids.
TEST(LibraryRules, TableForBothIdentities) {
  const Json features = {{"is_demo_user", true}};
  const std::vector<RuleCase> cases = {
      {"empty list", {}, true, true},
      {"allow", {rule("allow")}, true, true},
      {"allow; disallow osx", {rule("allow"), rule("disallow", "osx")}, true, true},
      {"allow; disallow windows", {rule("allow"), rule("disallow", "windows")}, false, true},
      {"allow; disallow linux", {rule("allow"), rule("disallow", "linux")}, true, false},
      {"allow osx", {rule("allow", "osx")}, false, false},
      {"allow linux", {rule("allow", "linux")}, false, true},
      {"allow windows x86", {rule("allow", "windows", "x86")}, false, false},
      {"allow x86_64 only", {rule("allow", std::nullopt, "x86_64")}, true, true},
      {"allow arch 64", {rule("allow", std::nullopt, "64")}, true, true},
      {"allow; disallow arch x86", {rule("allow"), rule("disallow", std::nullopt, "x86")}, true, true},
      {"capital Windows never matches", {rule("allow", "Windows")}, false, false},
      {"os with only a version", {version_only("allow")}, true, true},
      {"allow with features", {rule("allow", std::nullopt, std::nullopt, features)}, false, false},
      {"empty features object is passed over",
       {rule("allow", std::nullopt, std::nullopt, Json::object())},
       false,
       false},
      {"disallow with features; allow",
       {rule("disallow", std::nullopt, std::nullopt, features), rule("allow")},
       true,
       true},
      {"unknown action acts as disallow", {rule("allow"), rule("deny")}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(library_rules_allow(c.rules, kWindowsX64), c.windows);
    EXPECT_EQ(library_rules_allow(c.rules, kLinuxX64), c.linux);
  }
  EXPECT_EQ(kHostOs.name, "linux");
}

// A missing list and an empty one mean the same thing, while a list that names only another system
// excludes the library.
TEST(LibraryRules, AbsentRulesApply) {
  Library lib{"a:b:1"};
  EXPECT_TRUE(library_applies(lib));
  lib.rules = std::vector<LibraryRule>{};
  EXPECT_TRUE(library_applies(lib));
  lib.rules = std::vector<LibraryRule>{rule("allow", "osx")};
  EXPECT_FALSE(library_applies(lib));
}

// The group's dots become folders, followed by artifact and version, and the file is named
// artifact-version. Text after the third colon is the classifier, and text after "@" replaces the
// extension "jar". So "a.b:c:1.0:x@zip" gives a/b/c/1.0/ and then c-1.0-x.zip. Further colons stay
// in the classifier, further dots stay in the extension, and empty parts keep their separator, as
// in "c-1.0-.jar". Fewer than three parts give no path.
TEST(MavenPath, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a.b:c:1.0", "a/b/c/1.0/c-1.0.jar"},
      {"a.b:c:1.0:natives-x", "a/b/c/1.0/c-1.0-natives-x.jar"},
      {"a.b:c:1.0@zip", "a/b/c/1.0/c-1.0.zip"},
      {"a.b:c:1.0:x:y", "a/b/c/1.0/c-1.0-x:y.jar"},
      {"a.b:c:1.0:x@zip", "a/b/c/1.0/c-1.0-x.zip"},
      // NeoForm's mappings as NeoForge's installer names them.
      {"net.neoforged:neoform:1.21.1-20240808.144430:mappings@tsrg.lzma",
       "net/neoforged/neoform/1.21.1-20240808.144430/neoform-1.21.1-20240808.144430-mappings.tsrg.lzma"},
      {"a.b:c:1.0:x@", "a/b/c/1.0/c-1.0-x."},
      {"a.b:c:1.0:", "a/b/c/1.0/c-1.0-.jar"},
      {"a.b:c:1.0@", "a/b/c/1.0/c-1.0."},
      {"a.b:c", std::nullopt},
      {"abc", std::nullopt},
      {"net.fabricmc:fabric-loader:0.15.11", "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(maven_path(name), expected);
  }
}

// Builds an artifact with a default digest and size, so a row spells out just path and address.
// The same "ab12" and 7 return in the expected results, which shows that both are carried over
// unchanged.
LibraryArtifact art(std::optional<std::string> path, std::string url,
                    std::optional<std::string> sha1 = "ab12", std::optional<std::uint64_t> size = 7) {
  return LibraryArtifact{std::move(path), std::move(url), std::move(sha1), size};
}

// The order of choice is the artifact under downloads first, then the repository address joined
// with the Maven path, then nothing. An artifact without a path borrows the Maven path, so a
// malformed name fails only where that path is needed. The repository route has no digest or size
// to offer, and trailing slashes of the address are dropped before joining.
TEST(ResolveLibraryArtifact, Cases) {
  struct Case {
    const char* name;
    Library lib;
    std::optional<ResolvedArtifact> expected;
  };
  // The later rows guard the destination, since paths come from downloaded data. Absolute paths,
  // drive letters and ".." parts yield nothing, and backslashes count as slashes, so x\..\..\y.jar
  // is refused like its slash form. A ".." part is enough for refusal: "a:..:1" gives
  // a/../1/..-1.jar, which would not even leave the folder.
  const std::vector<Case> cases = {
      {"artifact with path",
       {"a.b:c:1", LibraryDownloads{art("x/y.jar", "https://h/x/y.jar"), std::nullopt}},
       ResolvedArtifact{"x/y.jar", "https://h/x/y.jar", "ab12", 7}},
      {"artifact without path takes the maven path",
       {"a.b:c:1", LibraryDownloads{art(std::nullopt, "https://h/f"), std::nullopt}},
       ResolvedArtifact{"a/b/c/1/c-1.jar", "https://h/f", "ab12", 7}},
      {"artifact without path and a malformed name",
       {"a.b", LibraryDownloads{art(std::nullopt, "https://h/f"), std::nullopt}},
       std::nullopt},
      {"artifact wins over the library url",
       {"a.b:c:1", LibraryDownloads{art("p.jar", "https://h/p.jar"), std::nullopt}, std::nullopt,
        std::nullopt, "https://repo/"},
       ResolvedArtifact{"p.jar", "https://h/p.jar", "ab12", 7}},
      {"repository url with several trailing slashes",
       {"a.b:c:1", std::nullopt, std::nullopt, std::nullopt, "https://repo.example/maven///"},
       ResolvedArtifact{"a/b/c/1/c-1.jar", "https://repo.example/maven/a/b/c/1/c-1.jar", std::nullopt,
                        std::nullopt}},
      {"classifiers only, no url",
       {"a.b:c:1", LibraryDownloads{std::nullopt, std::unordered_map<std::string, LibraryArtifact>{}}},
       std::nullopt},
      {"neither downloads nor url", {"a.b:c:1"}, std::nullopt},
      {"climbing path",
       {"a:b:1", LibraryDownloads{art("x/../../y.jar", "https://h/y"), std::nullopt}},
       std::nullopt},
      {"leading slash",
       {"a:b:1", LibraryDownloads{art("/etc/y.jar", "https://h/y"), std::nullopt}},
       std::nullopt},
      {"drive", {"a:b:1", LibraryDownloads{art("C:/y.jar", "https://h/y"), std::nullopt}}, std::nullopt},
      {"backslash climb",
       {"a:b:1", LibraryDownloads{art("x\\..\\..\\y.jar", "https://h/y"), std::nullopt}},
       std::nullopt},
      {"backslashes become slashes",
       {"a:b:1", LibraryDownloads{art("x\\y.jar", "https://h/y"), std::nullopt}},
       ResolvedArtifact{"x/y.jar", "https://h/y", "ab12", 7}},
      {"maven path that climbs",
       {"a:..:1", std::nullopt, std::nullopt, std::nullopt, "https://repo"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_library_artifact(c.lib), c.expected);
  }
}

TEST(NativesClassifier, Cases) {
  auto classifiers = std::unordered_map<std::string, LibraryArtifact>{
      {"natives-windows-64", art("w64.jar", "https://h/w64")},
      {"natives-windows-32", art("w32.jar", "https://h/w32")},
      {"natives-linux", art("l.jar", "https://h/l")},
      {"natives-osx", art(std::nullopt, "https://h/o")},
  };
  // natives maps a system name to a classifier key, which is then looked up among the classifiers.
  // ${arch} is replaced by the short form of the architecture, so 64-bit Windows asks for
  // "natives-windows-64" and not "natives-windows-x86_64".
  Library lib{
      "org.x:plat:2.0", LibraryDownloads{std::nullopt, classifiers}, std::nullopt,
      std::unordered_map<std::string, std::string>{
          {"windows", "natives-windows-${arch}"}, {"linux", "natives-linux"}, {"osx", "natives-osx"}}};
  EXPECT_EQ(natives_classifier(lib, kWindowsX64), (ResolvedArtifact{"w64.jar", "https://h/w64", "ab12", 7}));
  EXPECT_EQ(natives_classifier(lib, kLinuxX64), (ResolvedArtifact{"l.jar", "https://h/l", "ab12", 7}));
  // An entry without "path" is placed by the coordinate's Maven layout with the classifier.
  const OsIdentity osx{"osx", "x86_64", "64"};
  EXPECT_EQ(natives_classifier(lib, osx)->path, "org/x/plat/2.0/plat-2.0-natives-osx.jar");

  // Each case below changes its own copy of the complete library, so exactly one step of the
  // lookup breaks: no key for the system, no classifier under that key, or no downloads at all.
  // The result is empty in each case, not an error.
  Library other_systems = lib;
  other_systems.natives = std::unordered_map<std::string, std::string>{{"osx", "natives-osx"}};
  EXPECT_FALSE(natives_classifier(other_systems, kLinuxX64));

  Library missing_classifier = lib;
  missing_classifier.downloads->classifiers->erase("natives-linux");
  EXPECT_FALSE(natives_classifier(missing_classifier, kLinuxX64));

  Library no_downloads = lib;
  no_downloads.downloads.reset();
  no_downloads.url = "https://repo/";  // never used for natives
  EXPECT_FALSE(natives_classifier(no_downloads, kLinuxX64));
  EXPECT_FALSE(natives_classifier(Library{"a:b:1"}, kLinuxX64));
}

TEST(QueueLibraryDownload, SkipsPresentAndRepeatedDestinations) {
  test::TempDir dir;
  const auto libs = dir.path() / "libraries";
  test::write_text(libs / "present.jar", "x");
  std::filesystem::create_directories(libs / "folder.jar");
  LibraryQueue queue;
  const ResolvedArtifact a{"a.jar", "https://h/a", "ff", 3};
  queue_library_download(queue, a, libs / "present.jar");
  queue_library_download(queue, a, libs / "folder.jar");
  queue_library_download(queue, a, libs / "x/a.jar");
  queue_library_download(queue, a, libs / "x//a.jar");
  queue_library_download(queue, a, libs / "x\\a.jar");
  queue_library_download(queue, a, libs / "X/a.jar");
  // Stops the test if the size is wrong, since the checks below index into the list. They also
  // show that the first spelling queued is the one kept and that requests stay in the order of the
  // calls.
  ASSERT_EQ(queue.requests.size(), 2u);
  EXPECT_EQ(queue.requests[0].destination, libs / "x/a.jar");
  EXPECT_EQ(queue.requests[0].url, "https://h/a");
  EXPECT_EQ(queue.requests[0].sha1, "ff");
  EXPECT_EQ(queue.requests[0].size, 3u);
  EXPECT_EQ(queue.requests[1].destination, libs / "X/a.jar");
}

}  // namespace
}  // namespace tolvar::minecraft
