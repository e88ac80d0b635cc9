/*
 * Checks how Java runtimes are found, ordered, freed of duplicates and chosen for a launch. The
 * tests build trees of small shell scripts that pose as java and point JavaSearchRoots at them: a
 * PATH text, install folders and a managed folder. Listing candidates only looks at the file
 * system; discovery and the choice for a major version also run them and read the version line.
 * The last tests check that runtimes already seen aren't started again, and that patch numbers are
 * compared as numbers.
 */
#include "services/java/java_discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/sandbox.hpp"

namespace tolvar::java {
namespace {

// The line goes to standard error, where the version is read from. It sits inside single quotes in
// the script, so it must not contain one itself.
void fake_java(const std::filesystem::path& path, const std::string& stderr_line) {
  test::write_text(path, "#!/bin/sh\necho '" + stderr_line + "' >&2\n");
  ::chmod(path.c_str(), 0755);
}

TEST(JavaDiscovery, PathOrder) {
  using std::strong_ordering;
  // Paths are compared component by component after repeated slashes, a trailing slash and inner
  // dots are dropped. "/a/b-c" comes after "/a/b/c" because "b-c" is compared with "b", although
  // '-' sorts before '/' as a character.
  const std::vector<std::tuple<std::string, std::string, strong_ordering>> cases = {
      {"/a/b", "/a//b/", strong_ordering::equal},
      {"/a/./b", "/a/b", strong_ordering::equal},
      {"/usr/bin/java", "/usr/lib/jvm/x/bin/java", strong_ordering::less},
      {"/opt/Java/bin/java", "/opt/java/bin/java", strong_ordering::less},  // upper case first
      {"/a/b", "/a/b/c", strong_ordering::less},
      {"/a/b-c", "/a/b/c", strong_ordering::greater},  // by component, not by character
      {"/z", "a", strong_ordering::less},              // the root before names
      {"./a", "../a", strong_ordering::less},
      {"../a", "a", strong_ordering::less},
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_TRUE(java::compare_java_paths(a, b) == order) << a << " vs " << b;
    // <=> binds tighter than ==, so this compares with the reversed order: swapping the arguments
    // must turn less into greater and keep equal.
    EXPECT_TRUE(java::compare_java_paths(b, a) == 0 <=> order) << b << " vs " << a;
  }
}

TEST(JavaDiscovery, PathLookupSkipsEmptyRelativeAndDirectoryEntries) {
  test::TempDir dir;
  fake_java(dir / "second/java", "v");
  fake_java(dir / "third/java", "v");
  std::filesystem::create_directories(dir / "first/java");  // a directory named java
  const std::string first = (dir / "first").string();
  const std::string second = (dir / "second").string() + "/";
  // Two empty entries, a relative one and a folder whose "java" is a directory must all be passed
  // over before the second folder matches. The third also matches but comes too late.
  const std::string path_list = "::relative/bin:" + first + ":" + second + ":" + (dir / "third").string();
  // The entry's own text is kept, and its trailing slash is not doubled.
  EXPECT_EQ(java::find_on_path("java", path_list), second + "java");
  EXPECT_EQ(java::find_on_path("java", std::string()), std::nullopt);
  EXPECT_EQ(java::find_on_path("java", first), std::nullopt);
}

TEST(JavaDiscovery, CandidatesAreOrderedAndDeduplicatedBeforeAnyRun) {
  test::TempDir dir;
  const auto jvm = dir / "jvm";
  fake_java(jvm / "b-jdk/bin/java", "openjdk version \"21\"");
  fake_java(jvm / "a-jdk/bin/java", "openjdk version \"17.0.2\"");
  // Neither a folder without bin/java nor a plain file among the JDK folders gives a candidate.
  std::filesystem::create_directories(jvm / "c-without-bin");
  test::write_text(jvm / "plain-file", "x");
  const auto data_java = dir / "data/java";
  fake_java(data_java / "21/jdk-21.0.4+7-jre/bin/java", "openjdk version \"21.0.4\"");
  fake_java(data_java / ".unpack-1234/jdk/bin/java", "openjdk version \"21.0.4\"");  // still unpacking

  java::JavaSearchRoots roots;
  // Reached twice: through PATH (text with a doubled slash) and through the JDK folder.
  roots.path_list = jvm.string() + "//b-jdk/bin";
  roots.install_dirs = {jvm, dir / "missing"};
  roots.managed_dir = data_java;
  // In path order: data before jvm, then a-jdk before b-jdk. The runtime reached twice appears
  // once, in the spelling from PATH with its doubled slash.
  const std::vector<std::string> expected = {
      (data_java / "21/jdk-21.0.4+7-jre/bin/java").string(),
      jvm.string() + "/a-jdk/bin/java",
      jvm.string() + "//b-jdk/bin/java",
  };
  EXPECT_EQ(java::find_java_candidates(roots), expected);

  // Discovery runs the candidates and keeps their order, so the indexes match `expected`.
  auto found = java::discover_java_installations(roots);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].path, expected[1]);
  EXPECT_EQ(found[1].version, "openjdk version \"17.0.2\"");
  EXPECT_EQ(json::dump_compact(java::serialize_java_installation(found[2])),
            R"({"path":")" + expected[2] + R"(","version":"openjdk version \"21\""})");
}

TEST(JavaDiscovery, SilentCandidatesAreDroppedAndEmptyRootsFindNothing) {
  test::TempDir dir;
  // Answers only on standard output, which doesn't count as a version, so this candidate is
  // dropped.
  test::write_text(dir / "jvm/mute/bin/java", "#!/bin/sh\necho 'only stdout'\n");
  ::chmod((dir / "jvm/mute/bin/java").c_str(), 0755);
  fake_java(dir / "jvm/ok/bin/java", "openjdk version \"17\"");
  java::JavaSearchRoots roots;
  roots.path_list = "";
  roots.install_dirs = {dir / "jvm"};
  auto found = java::discover_java_installations(roots);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, (dir / "jvm/ok/bin/java").string());

  EXPECT_TRUE(discover_java_installations(JavaSearchRoots{std::string(), {}, {}}).empty());
}

TEST(JavaDiscovery, LinkedRuntimesAreListedOnceAndALaunchTakesTheNewestOfItsMajor) {
  namespace stdfs = std::filesystem;
  test::TempDir dir;
  const auto jvm = dir / "jvm";
  fake_java(jvm / "jdk-17.0.2/bin/java", "openjdk version \"17.0.2\" 2022-01-18");
  fake_java(jvm / "jdk-17.0.10/bin/java", "openjdk version \"17.0.10\" 2024-01-16");
  fake_java(jvm / "jdk-21/bin/java", "openjdk version \"21.0.4\" 2024-07-16");
  // The link's relative target is resolved from the jvm folder that holds the link.
  stdfs::create_symlink("jdk-17.0.2", jvm / "alias");  // a second name for one folder
  stdfs::create_directories(dir / "bin");
  stdfs::create_symlink(jvm / "jdk-17.0.10/bin/java", dir / "bin/java");  // PATH's java is a link

  java::JavaSearchRoots roots;
  roots.path_list = (dir / "bin").string();
  roots.install_dirs = {jvm};
  roots.managed_dir = dir / "data/java";
  // Five paths lead to three runtimes. 17.0.10 is listed under the PATH link, 17.0.2 under
  // "alias", and 21 under its own folder.
  const std::vector<std::string> listed = {(dir / "bin/java").string(), (jvm / "alias/bin/java").string(),
                                           (jvm / "jdk-21/bin/java").string()};
  EXPECT_EQ(java::find_java_candidates(roots), listed);

  // 17.0.10 must win over 17.0.2. Compared as text it would lose, since '1' sorts before '2'.
  EXPECT_EQ(java::find_installed_java(roots, 17)->path, listed[0]);
  EXPECT_EQ(java::find_installed_java(roots, 21)->version, "openjdk version \"21.0.4\" 2024-07-16");
  EXPECT_EQ(java::find_installed_java(roots, 8), std::nullopt);

  // A runtime provisioned for the major comes first, however old.
  fake_java(dir / "data/java/17/jdk-17.0.1+12-jre/bin/java", "openjdk version \"17.0.1\"");
  // The managed 17.0.1 is taken although 17.0.10 is installed.
  EXPECT_EQ(java::find_installed_java(roots, 17)->path,
            (dir / "data/java/17/jdk-17.0.1+12-jre/bin/java").string());
  // One in the wrong folder is no runtime of that major.
  fake_java(dir / "data/java/21/jre/bin/java", "openjdk version \"11.0.2\"");
  // The managed runtime in folder 21 reports 11, so its folder name is not believed and the search
  // goes on to the installed 21.
  EXPECT_EQ(java::find_installed_java(roots, 21)->path, listed[2]);
}

TEST(JavaDiscovery, RepeatedSearchesStartOnlyRuntimesNotSeenBefore) {
  test::TempDir dir;
  const auto runs = dir / "runs";
  auto counting = [&](const std::filesystem::path& path, const std::string& version) {
    test::write_text(path, "#!/bin/sh\necho \"$0\" >> '" + runs.string() + "'\necho 'openjdk version \"" +
                               version + "\"' >&2\n");
    ::chmod(path.c_str(), 0755);
    // An answer is kept only for a file that was not just written, so the script is given times
    // far in the past. Without this the counts below would grow with each search.
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
  };
  auto run_count = [&] {
    // The file appears with the first start, so a missing one means no runs.
    const std::string text = std::filesystem::exists(runs) ? test::read_text(runs) : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  counting(dir / "jvm/jdk-17/bin/java", "17.0.2");
  counting(dir / "jvm/jdk-21/bin/java", "21.0.4");
  java::JavaSearchRoots roots;
  roots.path_list = (dir / "jvm/jdk-17/bin").string();
  roots.install_dirs = {dir / "jvm"};
  roots.managed_dir = dir / "data/java";

  EXPECT_EQ(java::find_installed_java(roots, 21)->path, (dir / "jvm/jdk-21/bin/java").string());
  // Both runtimes had to run to learn which one is 21. The 17 is reachable through PATH and the
  // JDK folder but started once.
  EXPECT_EQ(run_count(), 2);
  EXPECT_EQ(java::discover_java_installations(roots).size(), 2u);
  EXPECT_EQ(java::find_installed_java(roots, 21)->path, (dir / "jvm/jdk-21/bin/java").string());
  // The two further searches were answered from what the first one learned.
  EXPECT_EQ(run_count(), 2);

  counting(dir / "data/java/21/jre/bin/java", "21.0.5");
  EXPECT_EQ(java::find_installed_java(roots, 21)->path, (dir / "data/java/21/jre/bin/java").string());
  // Only the newly added runtime was started.
  EXPECT_EQ(run_count(), 3);
}

TEST(JavaDiscovery, VersionNumbersOrderPatches) {
  // Numbers are read in turn from the quoted text. The old leading "1." is dropped, so 1.8.0_51
  // gives 8, 0, 51, and a suffix such as "-ea" adds nothing.
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {R"(openjdk version "17.0.15" 2025-04-15)", {17, 0, 15}},
      {R"(java version "1.8.0_51")", {8, 0, 51}},
      {R"(openjdk version "21-ea")", {21}},
      {R"(openjdk version "21.0.4+7")", {21, 0, 4, 7}},
      {"no version", {}},
  };
  for (const auto& [line, numbers] : cases) EXPECT_EQ(java::java_version_numbers(line), numbers) << line;
  EXPECT_LT(java::java_version_numbers(R"("17.0.9")"), java::java_version_numbers(R"("17.0.10")"));
}

}  // namespace
}  // namespace tolvar::java
