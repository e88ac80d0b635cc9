/*
 * Covers the path helpers that turn names from elsewhere into paths below a base folder.
 * sanitize_file_name handles a single component, join_within_base applies such rules along a whole
 * relative name and also follows links on disk, and GuardedBase does the same with the base
 * resolved once. Refusal is an empty optional. The link tests build real folders and symlinks in a
 * temporary directory, while the lexical helpers at the end are tested on text alone.
 */
#include "util/path_guard.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

TEST(SanitizeFileName, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The order of the steps shows in " . dots then blanks . ": the outer blanks go first, then the
  // trailing dot, and the blank this uncovers stays. A name with nothing left becomes "_". Windows
  // device names get a leading underscore in any letter case and also before an extension, but
  // only when the whole stem matches, so CONSOLE is kept.
  const Case cases[] = {
      {"My World", "My World"},
      {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"  padded  ", "padded"},
      // Trailing dots go (Windows drops them); leading dots are part of a Linux name.
      {"..hidden..", "..hidden"},
      {".mcassetsroot", ".mcassetsroot"},
      {".DS_Store", ".DS_Store"},
      {"name...", "name"},
      {" . dots then blanks . ", ". dots then blanks "},
      {"..", "_"},
      {".", "_"},
      {"...", "_"},
      {" .. ", "_"},
      {"", "_"},
      {"   ", "_"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there", "tab_here"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Com1", "_Com1"},
      {"LPT9.log", "_LPT9.log"},
      {"CONSOLE", "CONSOLE"},
      {"COM0", "COM0"},
      {"Épée ✓", "Épée ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << "input: " << c.in;
}

TEST(TrimMatchingChar, Cases) {
  EXPECT_EQ(trim_matching_char("..a.b..", U'.'), "a.b");
  EXPECT_EQ(trim_matching_char("....", U'.'), "");
  // The match is by whole characters: U+00E9 is C3 A9 and U+00E8 is C3 A8, so trimming byte by
  // byte would cut the shared C3 and leave a broken character.
  EXPECT_EQ(trim_matching_char("\u00e9x\u00e9\u00e9", U'\u00e9'), "x");
  EXPECT_EQ(trim_matching_char("\u00e9x", U'\u00e8'), "\u00e9x");  // shares the lead byte only
  EXPECT_EQ(trim_matching_char("xyz", U'.'), "xyz");
}

TEST(JoinWithinBase, Cases) {
  test::TempDir dir;
  const stdfs::path base = dir / "base";
  stdfs::create_directories(base);
  struct Case {
    std::string name;
    std::optional<std::string> relative;  // nullopt: refused
  };
  // Both slashes separate components, and empty or "." components vanish, which is how /etc/passwd
  // ends up below the base. A ".." is refused even where it would stay inside, as in a/../b. That
  // has to be decided on the raw component, since sanitize_file_name turns ".." into "_".
  const Case cases[] = {
      {"mods/sodium.jar", "mods/sodium.jar"},
      {"mods\\sub\\file.txt", "mods/sub/file.txt"},
      {"./a//b/./c", "a/b/c"},
      {"/etc/passwd", "etc/passwd"},
      {"C:\\Windows\\system.ini", "C_/Windows/system.ini"},
      {"../outside", std::nullopt},
      {"a/../../outside", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a/.../b", "a/_/b"},
      {"assets/.mcassetsroot", "assets/.mcassetsroot"},
      {".minecraft/.DS_Store", ".minecraft/.DS_Store"},
      {"a/..b", "a/..b"},
      {"con/aux.txt", "_con/_aux.txt"},
      {"a/b:c", "a/b_c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto joined = join_within_base(base, c.name);
    if (!c.relative) {
      EXPECT_FALSE(joined.has_value());
      continue;
    }
    ASSERT_TRUE(joined.has_value());
    // Appending an empty path would add a trailing separator, and the result would no longer
    // compare equal to base.
    EXPECT_EQ(*joined, c.relative->empty() ? base : base / *c.relative);
  }
}

TEST(JoinWithinBase, RefusesLinksLeadingOutOfTheBase) {
  test::TempDir dir;
  const stdfs::path base = dir / "base";
  stdfs::create_directories(base / "inner");
  stdfs::create_directories(dir / "outside");
  stdfs::create_directory_symlink(dir / "outside", base / "escape");
  stdfs::create_directory_symlink(base / "inner", base / "alias");
  stdfs::create_symlink("/etc/passwd", base / "file-link");

  // payload.txt does not exist, so the check has to follow the part of the path that does. The
  // next line covers a link as the last component.
  EXPECT_FALSE(join_within_base(base, "escape/payload.txt").has_value());
  EXPECT_FALSE(join_within_base(base, "file-link").has_value());
  // A link that stays inside the base is fine.
  auto inside = join_within_base(base, "alias/ok.txt");
  ASSERT_TRUE(inside.has_value());
  // The answer keeps the name through the link; the resolved location serves only for the
  // judgement.
  EXPECT_EQ(*inside, base / "alias" / "ok.txt");
  // The base itself reached through a link still works.
  stdfs::create_directory_symlink(base, dir / "base-link");
  // Base and target must both be resolved before they are compared, otherwise a base reached
  // through a link would seem to contain nothing.
  EXPECT_TRUE(join_within_base(dir / "base-link", "x/y").has_value());
}

// One base resolved once, many names: the same answers as join_within_base, links judged when joined.
TEST(GuardedBase, JoinsAsTheGuardDoesAndJudgesEachLinkWhenJoined) {
  test::TempDir dir;
  const stdfs::path base = dir / "base";
  stdfs::create_directories(base / "inner");
  stdfs::create_directories(dir / "outside");
  test::write_text(base / "plain.jar", "jar");
  test::write_text(dir / "outside" / "target.jar", "outside");
  stdfs::create_symlink(dir / "outside" / "target.jar", base / "out.jar");
  // A relative target counts from the folder holding the link, so this one leads to the outside
  // folder next to base.
  stdfs::create_symlink("../outside/target.jar", base / "relative-out.jar");
  stdfs::create_symlink("plain.jar", base / "in.jar");
  stdfs::create_symlink("inner/../../outside/target.jar", base / "winding-out.jar");
  stdfs::create_directory_symlink(dir / "outside", base / "escape");
  stdfs::create_directory_symlink(base / "inner", base / "alias");
  stdfs::create_symlink(base / "missing", base / "dangling");
  // A link to itself never resolves to a location, and the table expects a refusal for it.
  stdfs::create_symlink(base / "loop", base / "loop");

  const GuardedBase guarded(base);
  struct Case {
    std::string name;
    std::optional<std::string> relative;  // nullopt: refused
  };
  // The join judges where a name leads, not whether it can be opened: a path below the plain file
  // plain.jar is accepted, and so is the dangling link, whose target lies inside.
  const Case cases[] = {
      {"plain.jar", "plain.jar"},
      {"new.jar", "new.jar"},
      {"in.jar", "in.jar"},
      {"alias/x.jar", "alias/x.jar"},
      {"inner/deeper/x.jar", "inner/deeper/x.jar"},
      {"plain.jar/under-a-file", "plain.jar/under-a-file"},
      {"dangling", "dangling"},  // to a missing name inside
      {"out.jar", std::nullopt},
      {"relative-out.jar", std::nullopt},
      {"winding-out.jar", std::nullopt},
      {"escape", std::nullopt},
      {"escape/target.jar", std::nullopt},
      {"inner/../out.jar", std::nullopt},
      {"..", std::nullopt},
      {"loop", std::nullopt},
      {"sub\\x:y.jar", "sub/x_y.jar"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto joined = guarded.join(c.name);
    if (!c.relative) {
      EXPECT_FALSE(joined.has_value());
      continue;
    }
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, c.relative->empty() ? base : base / *c.relative);
  }

  // Only the base is resolved ahead: a name that becomes a link leading out after that is refused.
  ASSERT_TRUE(guarded.join("later.jar").has_value());
  stdfs::create_symlink(dir / "outside" / "target.jar", base / "later.jar");
  EXPECT_FALSE(guarded.join("later.jar").has_value());
  stdfs::create_directory_symlink(dir / "outside", base / "inner" / "later");
  EXPECT_FALSE(guarded.join("inner/later/x.jar").has_value());

  // A base reached through a link is the folder it leads to.
  stdfs::create_directory_symlink(base, dir / "base-link");
  const GuardedBase linked(dir / "base-link");
  // The base is returned as the caller spelled it, not as resolved. Comparing the optional with a
  // path also fails when it is empty, so no separate check is needed.
  EXPECT_EQ(linked.join("in.jar"), dir / "base-link" / "in.jar");
  EXPECT_FALSE(linked.join("out.jar").has_value());
}

// A plain string prefix would take /data/base2 for a child of /data/base. The base counts as
// within itself, and ".." is worked out before comparing, so the last path is really /data/other.
TEST(LexicallyWithin, ComparesWholeComponents) {
  EXPECT_TRUE(lexically_within("/data/base", "/data/base/x"));
  EXPECT_TRUE(lexically_within("/data/base/", "/data/base"));
  EXPECT_FALSE(lexically_within("/data/base", "/data/base2/x"));
  EXPECT_FALSE(lexically_within("/data/base", "/data"));
  EXPECT_FALSE(lexically_within("/data/base", "/data/base/../other"));
}

TEST(LexicallyNormalised, DropsDotsDoubledAndTrailingSeparators) {
  // The comparison uses native text because path equality ignores doubled separators and would
  // pass /a//b unchanged. The standard lexically_normal is not enough, as it turns /a/b/.. into
  // /a/ with the separator kept; only the root keeps its own.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"/a/b", "/a/b"},
           {"/a/b/", "/a/b"},
           {"/a/./b", "/a/b"},
           {"/a//b", "/a/b"},
           {"/a/b/..", "/a"},
           {"/a/b/../", "/a"},
           {"/", "/"},
           {"a/b/", "a/b"},
           {"/a/.hidden/..b", "/a/.hidden/..b"},
       })
    EXPECT_EQ(lexically_normalised(in).native(), out) << in;
}

}  // namespace
}  // namespace tolvar
