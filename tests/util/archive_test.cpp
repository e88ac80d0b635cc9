/*
 * Builds small tar.gz and zip archives in a temporary folder, unpacks them with extract_tar_gz or
 * extract_zip, and checks the tree left on disk. The target lies two levels down, so a name that
 * climbs out lands where strays() can still see it. Refused names and links are expected to be
 * passed over while the rest unpacks. Damage and exceeded limits must instead raise a
 * CommandError, remove what the call wrote and leave what the caller already had.
 */
#include "util/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_builder.hpp"
#include "support/command_errors.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using test::TarEntry;
using Kind = TarEntry::Kind;

// The text is the message that the damaged-archive tests expect back. Tests that need limits or a
// name mapping change a copy.
const ExtractOptions kOptions{"The archive is damaged.", {}};

// dir has to be declared first: target and archive are built from it, and members are initialised
// in declaration order.
struct ArchiveTest : ::testing::Test {
  test::TempDir dir;
  // From here ../x lands in root/ and ../../x in the temporary folder itself, and strays() looks
  // at both.
  stdfs::path target = dir / "root/target";
  stdfs::path archive = dir / "in.tar.gz";
  void SetUp() override { stdfs::create_directories(target); }

  unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask keeps setuid, setgid and sticky next to the permission bits, so a setuid bit that
    // survived would show as 04755 instead of 0755. lstat above reports on a link itself, not on
    // what it points to.
    return st.st_mode & 07777;
  }
  // Every path below the test folder that is not the target tree or the input archive.
  std::vector<std::string> strays() {
    std::vector<std::string> out;
    // The iterator does not descend into folder links by default, so a link planted in the target
    // does not lead the walk elsewhere.
    for (auto& e : stdfs::recursive_directory_iterator(dir.path())) {
      auto rel = e.path().lexically_relative(dir.path()).string();
      // rfind with position 0 is a prefix test: root/escaped is reported, root/target/a/b is not.
      // The outside folder is left out because a test creates it on purpose, so that test has to
      // check its contents itself.
      if (rel != "root" && rel.rfind("root/target", 0) != 0 && rel != "in.tar.gz" && rel != "in.zip" &&
          rel != "outside" && rel.rfind("outside/", 0) != 0) {
        out.push_back(rel);
      }
    }
    return out;
  }
};

TEST_F(ArchiveTest, TarKeepsTopFolderModesTimesAndEmptyFolders) {
  // The bin and lib folders have no entries of their own, so the unpacker has to create them on
  // the way. The last name must be reduced to a/b/c.
  test::write_tar_gz(archive, {
                                  {"jdk-21.0.4+7-jre/bin/java", Kind::file, "#!/bin/sh\n", 04755},
                                  {"jdk-21.0.4+7-jre/lib/readonly", Kind::file, "ro", 0444},
                                  {"jdk-21.0.4+7-jre/legal/", Kind::dir, "", 0755},
                                  {"a/./b//c", Kind::file, "abc", 02644},
                              });
  extract_tar_gz(archive, target, kOptions);
  EXPECT_EQ(test::read_text(target / "jdk-21.0.4+7-jre/bin/java"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(target / "jdk-21.0.4+7-jre/bin/java"), 0755u);  // executable, setuid dropped
  EXPECT_EQ(mode_of(target / "a/b/c"), 0644u);                      // setgid dropped
  EXPECT_EQ(mode_of(target / "jdk-21.0.4+7-jre/lib/readonly"), 0444u);
  EXPECT_TRUE(stdfs::is_directory(target / "jdk-21.0.4+7-jre/legal"));
  struct stat st {};
  ::stat((target / "a/b/c").c_str(), &st);
  // A file whose time was left alone would carry the present moment, so this value can only come
  // from the archive.
  EXPECT_EQ(st.st_mtime, 1700000000);

  // Unpacking again replaces existing files, read-only ones included.
  test::write_tar_gz(archive, {{"jdk-21.0.4+7-jre/lib/readonly", Kind::file, "new", 0444}});
  // The first pass left this file at 0444, and opening it for writing is refused to an ordinary
  // user. Writing in place without dealing with the mode would fail here.
  extract_tar_gz(archive, target, kOptions);
  EXPECT_EQ(test::read_text(target / "jdk-21.0.4+7-jre/lib/readonly"), "new");
}

TEST_F(ArchiveTest, TarTraversalAndAbsoluteNamesStayInside) {
  // Taken literally from root/target, ../escaped is root/escaped and jdk/../../escaped2 is
  // root/escaped2, both of which strays() reports. An absolute name loses its leading slash and
  // lands below the target. The last entry shows that a refused name does not end the unpacking.
  test::write_tar_gz(archive, {
                                  {"../escaped", Kind::file, "x"},
                                  {"jdk/../../escaped2", Kind::file, "x"},
                                  {"/abs/file", Kind::file, "abs"},
                                  {"jdk\\..\\..\\escaped3", Kind::file, "x"},
                                  {"jdk/after", Kind::file, "still unpacked"},
                              });
  extract_tar_gz(archive, target, kOptions);
  EXPECT_EQ(test::read_text(target / "abs/file"), "abs");
  EXPECT_EQ(test::read_text(target / "jdk/after"), "still unpacked");
  // This proves that nothing landed outside. It does not tell whether a refused name was dropped
  // or placed somewhere below the target, since strays() ignores that tree.
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(ArchiveTest, TarLinksAreKeptOnlyInside) {
  stdfs::create_directories(dir / "outside");
  test::write_text(dir / "outside/secret", "secret");
  // A link already planted in the target must not be written through.
  stdfs::create_directory_symlink(dir / "outside", target / "planted");
  // Depth decides whether a relative link may stay. jdk/up lies one folder deep and climbs once,
  // so it ends at jdk/lib/real in the target. jdk/out climbs three times from the same depth,
  // through the target and root/, and would reach the real outside folder.
  test::write_tar_gz(archive, {
                                  {"jdk/lib/real", Kind::file, "real"},
                                  {"jdk/lib/inside", Kind::symlink, "", 0777, "real"},
                                  {"jdk/up", Kind::symlink, "", 0777, "../jdk/lib/real"},
                                  {"jdk/out", Kind::symlink, "", 0777, "../../../outside"},
                                  {"jdk/abs", Kind::symlink, "", 0777, "/etc/passwd"},
                                  {"jdk/hard", Kind::hardlink, "", 0644, "jdk/lib/real"},
                                  {"jdk/hard-out", Kind::hardlink, "", 0644, "../outside/secret"},
                                  {"planted/secret", Kind::file, "overwritten"},
                                  {"jdk/out/pwn", Kind::file, "in a folder, not through a link"},
                              });
  extract_tar_gz(archive, target, kOptions);
  EXPECT_EQ(stdfs::read_symlink(target / "jdk/lib/inside"), "real");
  EXPECT_EQ(test::read_text(target / "jdk/up"), "real");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target / "jdk/abs")));
  // The link was refused, so the later entry jdk/out/pwn got a real folder as its parent.
  // symlink_status does not follow links, so a link to a folder would fail here.
  EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(target / "jdk/out")));
  // equivalent compares file identity, not contents, so a mere copy would fail.
  EXPECT_TRUE(stdfs::equivalent(target / "jdk/hard", target / "jdk/lib/real"));
  EXPECT_FALSE(stdfs::exists(target / "jdk/hard-out"));
  // Two entries aim at this file: planted/secret through the link made above, and jdk/hard-out by
  // its link name.
  EXPECT_EQ(test::read_text(dir / "outside/secret"), "secret");
  // strays() leaves this folder out of its report, so it is looked at separately.
  EXPECT_EQ(stdfs::directory_iterator(dir / "outside")->path().filename(), "secret");
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// Each link is judged by its text alone: what other entries make of its folders, before or after it, cannot
// carry it out.
TEST_F(ArchiveTest, TarLinksCannotBeTurnedOutward) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  // In the deep case the text x/../../../../outside reads as three steps up from java/21/jdk,
  // which is target/outside. With x being a link to its own folder, x/.. is already java/21, so
  // the same text climbs one level further and reaches root/outside. A check that cancels x
  // against .. would let it through, and so would one that looks at the disk before a later entry
  // adds the link.
  const std::vector<Case> cases = {
      {"through a component a later entry makes a link",
       {{"esc", Kind::symlink, "", 0777, "p/../outside"}, {"p", Kind::symlink, "", 0777, "."}}},
      {"through a component an earlier entry made a link",
       {{"p", Kind::symlink, "", 0777, "."}, {"esc", Kind::symlink, "", 0777, "p/../outside"}}},
      {"deep runtime folder link turned around",
       {{"java/21/jdk/x", Kind::symlink, "", 0777, "."},
        {"java/21/jdk/esc", Kind::symlink, "", 0777, "x/../../../../outside"}}},
      {"more leading .. than the folder is deep", {{"jdk/esc", Kind::symlink, "", 0777, "../../outside"}}},
      {"absolute", {{"esc", Kind::symlink, "", 0777, "/etc"}}},
      {"hard link to a link",
       {{"l", Kind::symlink, "", 0777, "f"},
        {"f", Kind::file, "data"},
        {"esc", Kind::hardlink, "", 0644, "l"}}},
      {"hard link through a folder link",
       {{"d", Kind::dir},
        {"d/f", Kind::file, "data"},
        {"dl", Kind::symlink, "", 0777, "d"},
        {"esc", Kind::hardlink, "", 0644, "dl/f"}}},
      {"file written through a folder link",
       {{"d", Kind::dir}, {"dl", Kind::symlink, "", 0777, "d"}, {"dl/esc", Kind::file, "through"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the target is emptied first. An esc left by one case would
    // otherwise be blamed on the next.
    stdfs::remove_all(target);
    stdfs::create_directories(target);
    test::write_tar_gz(archive, c.entries);
    extract_tar_gz(archive, target, kOptions);
    // The places are checked for each case, though a case can fill only its own. symlink_status is
    // needed because an escaping link would dangle here, and a plain exists() follows the link and
    // reports it as absent.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target / "esc")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target / "java/21/jdk/esc")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target / "jdk/esc")));
    // Writing dl/esc through the folder link would put the file here.
    EXPECT_FALSE(stdfs::exists(target / "d/esc"));
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
}

TEST_F(ArchiveTest, LimitsStopBombsAndRemoveThePartialTree) {
  ExtractOptions small = kOptions;
  // One MiB is 1024 KiB. The first 600 KiB chunk fits and the second brings the sum to 1200 KiB,
  // so the limit strikes after a file has already been written.
  small.max_total_bytes = 1 << 20;
  small.max_entries = 4;
  test::write_text(target / "kept", "the caller's");
  // Zeros compress to almost nothing, so the archive file itself stays far below the limit. The
  // unpacked bytes have to be counted.
  const std::string chunk(600 * 1024, '\0');

  test::write_tar_gz(archive, {{"a/one", Kind::file, chunk}, {"a/b/two", Kind::file, chunk}});
  auto bytes = test::command_error_of([&] { extract_tar_gz(archive, target, small); });
  EXPECT_EQ(bytes.kind, ErrorKind::parse);
  EXPECT_EQ(bytes.message, "The archive unpacks to more than the launcher allows.");
  // Both the finished a/one and the folders made for the entries have to go.
  EXPECT_FALSE(stdfs::exists(target / "a"));

  // Five entries against a limit of four. One is a folder, so if folders were not counted the
  // archive would hold just four and pass.
  test::write_tar_gz(
      archive,
      {{"1", Kind::file}, {"2", Kind::file}, {"3", Kind::file}, {"4", Kind::dir}, {"5", Kind::file}});
  EXPECT_EQ(test::command_error_of([&] { extract_tar_gz(archive, target, small); }).kind, ErrorKind::parse);
  EXPECT_FALSE(stdfs::exists(target / "1"));

  const auto zip = dir / "in.zip";
  test::write_zip(zip, {{"z/one", chunk}, {"z/two", chunk}});
  EXPECT_EQ(test::command_error_of([&] { extract_zip(zip, target, small); }).kind, ErrorKind::parse);
  EXPECT_FALSE(stdfs::exists(target / "z"));
  test::write_zip(zip, {{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}, {"5", "x"}});
  EXPECT_EQ(test::command_error_of([&] { extract_zip(zip, target, small); }).kind, ErrorKind::parse);
  EXPECT_FALSE(stdfs::exists(target / "1"));

  // The caller's file has now outlived four failed calls into the same folder.
  EXPECT_EQ(test::read_text(target / "kept"), "the caller's");
  // Within the limits the same archive unpacks.
  test::write_zip(zip, {{"1", "x"}, {"2", "x"}});
  extract_zip(zip, target, small);
  EXPECT_EQ(test::read_text(target / "2"), "x");
}

TEST_F(ArchiveTest, TarDevicesAndFifosAreNotCreated) {
  // The names are relative, so dev/null means a path below the target and not the system's device.
  // The ok entry comes last to show that unpacking goes on after the skipped kinds.
  test::write_tar_gz(archive,
                     {{"dev/null", Kind::chardev}, {"dev/pipe", Kind::fifo}, {"ok", Kind::file, "1"}});
  extract_tar_gz(archive, target, kOptions);
  EXPECT_FALSE(stdfs::exists(target / "dev/null"));
  EXPECT_FALSE(stdfs::exists(target / "dev/pipe"));
  EXPECT_EQ(test::read_text(target / "ok"), "1");
}

TEST_F(ArchiveTest, DamagedTarArchives) {
  const auto zip = dir / "in.zip";
  test::write_zip(zip, {{"a", "b"}});
  test::write_text(dir / "garbage", std::string(4096, 'g'));
  test::write_text(dir / "plain.tar", "");
  // One input is a sound archive of the wrong format, the other is no archive. Both have to give
  // the message from the options, with the library's detail kept apart in technical.
  for (const auto& bad : {zip, dir / "garbage"}) {
    auto e = test::command_error_of([&] { extract_tar_gz(bad, target, kOptions); });
    EXPECT_EQ(e.message, "The archive is damaged.") << bad;
    EXPECT_FALSE(e.technical.empty());
    EXPECT_FALSE(e.retryable);
  }

  // Cut inside the compressed data of the second entry: what the call wrote goes, the caller's file stays.
  test::write_text(target / "kept", "the caller's");
  test::write_tar_gz(archive,
                     {{"d/first", Kind::file, "1"}, {"second", Kind::file, std::string(200000, 'x')}});
  std::string bytes = test::read_text(archive);
  // A gzip file ends in an eight-byte trailer, so dropping 40 bytes takes the trailer and 32 bytes
  // of compressed data before it.
  test::write_text(archive, bytes.substr(0, bytes.size() - 40));
  auto cut = test::command_error_of([&] { extract_tar_gz(archive, target, kOptions); });
  // Either text is accepted, since a cut may come up as bad data or as a failed read.
  EXPECT_TRUE(cut.message == "The archive is damaged." || cut.message == "A file operation failed.")
      << cut.message;
  // d/first was complete before the cut was reached, yet it goes too, along with the folder made
  // for it.
  EXPECT_FALSE(stdfs::exists(target / "d"));
  EXPECT_FALSE(stdfs::exists(target / "second"));
  EXPECT_EQ(test::read_text(target / "kept"), "the caller's");

  // A file that cannot be opened is a file error, so the damage message from the options is not
  // used.
  auto missing = test::command_error_of([&] { extract_tar_gz(dir / "absent.tar.gz", target, kOptions); });
  EXPECT_EQ(missing.message, "A file operation failed.");
}

TEST_F(ArchiveTest, ZipPlacesFilesOnlyInside) {
  const auto zip = dir / "in.zip";
  // The old text is longer than the new one, so writing over it without truncating would leave
  // "new contents that are longer".
  test::write_text(target / "jdk/replaced", "old contents that are longer");
  test::write_zip(zip, {
                           {"jdk/bin/java", "#!/bin/sh\n", 0755},
                           {"jdk/replaced", "new"},
                           {"empty-dir/", ""},
                           {"../escaped", "x"},
                           {"/abs/file", "abs"},
                           {"a/./b//c", "abc"},
                           {"jdk/bin/link", "java", 0120777},  // a stored link becomes a plain file
                       });
  extract_zip(zip, target, kOptions);
  EXPECT_EQ(mode_of(target / "jdk/bin/java"), 0755u);
  EXPECT_EQ(test::read_text(target / "jdk/replaced"), "new");
  EXPECT_EQ(mode_of(target / "jdk/replaced"), 0644u);
  // Unlike the tar unpacker, which creates the folder for legal/, the zip unpacker makes no folder
  // for an entry without files in it.
  EXPECT_FALSE(stdfs::exists(target / "empty-dir"));
  EXPECT_EQ(test::read_text(target / "abs/file"), "abs");
  EXPECT_EQ(test::read_text(target / "a/b/c"), "abc");
  // The stored mode 0120777 holds the link type and 0777. Neither is taken over: the result is a
  // regular file with the default 0644.
  EXPECT_EQ(mode_of(target / "jdk/bin/link"), 0644u);
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(target / "jdk/bin/link")));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(ArchiveTest, DamagedZipArchives) {
  const auto zip = dir / "in.zip";
  test::write_text(dir / "garbage", std::string(4096, 'g'));
  auto e = test::command_error_of([&] { extract_zip(dir / "garbage", target, kOptions); });
  EXPECT_EQ(e.message, "The archive is damaged.");

  // Data that fails its integrity check: a file error, and the entries written before it are removed again.
  stdfs::create_directories(target / "d");
  test::write_zip(zip, {{"d/first", "fine", 0, true}, {"new/second", "PAYLOAD-PAYLOAD", 0, true}});
  std::string bytes = test::read_text(zip);
  // The payload has to lie uncompressed in the file for find to hit it. Changing one byte in place
  // keeps sizes and offsets right, so the checksum alone disagrees.
  bytes[bytes.find("PAYLOAD-PAYLOAD")] = 'X';
  test::write_text(zip, bytes);
  auto crc = test::command_error_of([&] { extract_zip(zip, target, kOptions); });
  EXPECT_EQ(crc.message, "A file operation failed.");
  // The good first entry is rolled back as well. Folders are treated by origin: d existed and
  // stays, new was made by the call and goes.
  EXPECT_FALSE(stdfs::exists(target / "d/first"));
  EXPECT_TRUE(stdfs::is_directory(target / "d"));  // there before the call
  EXPECT_FALSE(stdfs::exists(target / "new"));

  auto missing = test::command_error_of([&] { extract_zip(dir / "absent.zip", target, kOptions); });
  EXPECT_EQ(missing.message, "A file operation failed.");
}

TEST_F(ArchiveTest, NameMappingSelectsAndRenamesEntries) {
  const auto zip = dir / "in.zip";
  test::write_zip(zip, {{"overrides/config/a.txt", "a"}, {"manifest.json", "{}"}, {"overrides/../x", "x"}});
  ExtractOptions options = kOptions;
  // nullopt leaves the entry out; 10 is the length of "overrides/". The third name maps to ../x,
  // so the containment rule has to be applied to the mapped name, not just to the one in the
  // archive.
  options.map_name = [](std::string_view name) -> std::optional<std::string> {
    if (name.rfind("overrides/", 0) != 0) return std::nullopt;
    return std::string(name.substr(10));
  };
  extract_zip(zip, target, options);
  EXPECT_EQ(test::read_text(target / "config/a.txt"), "a");
  EXPECT_FALSE(stdfs::exists(target / "manifest.json"));
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvar
