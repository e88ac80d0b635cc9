// Finding the last run's log, crash report and JVM error log in a real game folder: captured output first,
// the report named in the log only inside crash-reports, the scan window, tail reading and lossy decoding.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "services/crash/crash_files.hpp"
#include "support/sandbox.hpp"

namespace tolvar::crash {
namespace {

namespace stdfs = std::filesystem;

// Runs find_crash_files and read_text_tail against real files in a temporary folder. The fixture
// creates a game folder with crash-reports inside, report() plants files with chosen modification
// times, and find() looks everything up for the same instance and captured-log store. Captured
// lines and files stay in place between lookups within a test, so the order of steps inside a test
// matters. Times are set relative to kStart, which find() passes as the start of the last run
// unless a test gives another exit.
constexpr std::uint64_t kStart = 1'700'000'000;

// Sets access and modification time to a whole second, so two files given the same value tie
// exactly. A failed ASSERT leaves just this helper; the calling test goes on.
void set_mtime(const stdfs::path& path, std::uint64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct CrashFilesTest : ::testing::Test {
  CrashFilesTest() {
    instance.id = "inst";
    instance.game_dir = (dir / "game").string();
    stdfs::create_directories(game() / "crash-reports");
  }
  stdfs::path game() const { return instance.game_dir; }
  stdfs::path report(const std::string& name, std::uint64_t mtime, const std::string& text = "report") {
    const auto path = game() / "crash-reports" / name;
    test::write_text(path, text);
    // The stamp must follow the write, because writing the text would set the modification time to
    // now.
    set_mtime(path, mtime);
    return path;
  }
  // The default exit carries process id 4242 and start time kStart; the first picks the JVM error
  // log, the second sets the scan window. std::nullopt stands for no known last exit.
  CrashFiles find(std::optional<launch::LastExit> exit = launch::LastExit{1, 4242u, kStart, true}) const {
    return find_crash_files(instance, games, exit);
  }

  test::TempDir dir;
  instance::MinecraftInstance instance;
  launch::RunningGames games;
};

TEST_F(CrashFilesTest, CapturedLinesBeatLatestLog) {
  test::write_text(game() / "logs/latest.log", "from the file\n");
  EXPECT_EQ(find().log, "from the file\n");
  games.append_captured_log("inst", "first", "stdout");
  games.append_captured_log("inst", "second", "stderr");
  // Lines from both streams are joined in arrival order, with no newline after the last one.
  EXPECT_EQ(find().log, "first\nsecond");
  games.append_captured_log("other", "x", "stdout");
  instance.id = "nothing-captured";
  stdfs::remove(game() / "logs/latest.log");
  // Lines captured for "other" must not leak into this id, and with latest.log gone the log is
  // empty, not an error.
  EXPECT_EQ(find().log, "");
}

TEST_F(CrashFilesTest, ReportNamedInTheLogOnlyInsideCrashReports) {
  // An hour before the run, so the scan could not choose it: reading "named" proves the path came
  // from the log.
  const auto named = report("crash-old-client.txt", kStart - 3600, "named");
  report("crash-new-client.txt", kStart + 5, "scanned");
  test::write_text(dir / "outside.txt", "secret outside");
  // The link's target was written just now, later than the report at kStart + 5. Getting "scanned"
  // below therefore also shows that the scan does not take the link.
  stdfs::create_symlink(dir / "outside.txt", game() / "crash-reports" / "link-client.txt");

  // Inside: used whatever its age and without a last exit.
  games.append_captured_log("inst", "#@!@# Game crashed! Crash report saved to: #@!@# " + named.string(),
                            "stdout");
  auto files = find(std::nullopt);
  ASSERT_TRUE(files.crash_report);
  EXPECT_EQ(files.crash_report->text, "named");
  EXPECT_EQ(files.crash_report->path, named);

  // Outside the folder, through a link out of it, or deleted: the scan decides (and needs a last exit).
  for (const auto& path : {dir / "outside.txt", game() / "crash-reports" / "link-client.txt",
                           game() / "crash-reports" / "gone.txt"}) {
    SCOPED_TRACE(path);
    // Without the reset, the path from the previous round would still be in the captured log.
    games.reset_captured_log("inst");
    games.append_captured_log("inst", "Crash report saved to: " + path.string(), "stdout");
    EXPECT_FALSE(find(std::nullopt).crash_report);
    files = find();
    ASSERT_TRUE(files.crash_report);
    EXPECT_EQ(files.crash_report->text, "scanned");
  }
}

TEST_F(CrashFilesTest, ScanTakesTheNewestReportOfTheRun) {
  // The window opens two seconds before the start: kStart - 3 is refused, kStart - 2 is accepted.
  report("too-old.txt", kStart - 3);
  EXPECT_FALSE(find().crash_report);
  report("just-in-time.txt", kStart - 2, "two seconds early");
  // These are stamped later than the valid report, so accepting one would change the result. The
  // extension check is case-sensitive, and std::filesystem gives a bare ".txt" no extension.
  for (const auto& name : {"upper.TXT", ".txt", "report.txt.bak"}) report(name, kStart + 100, "ignored");
  auto files = find();
  ASSERT_TRUE(files.crash_report);
  EXPECT_EQ(files.crash_report->text, "two seconds early");

  report("a-tie.txt", kStart + 50, "tie a");
  report("b-tie.txt", kStart + 50, "tie b");
  // Directory order is unspecified, so the test lists the unchanged folder itself and expects the
  // first of two equally new reports to win.
  std::string first_listed;
  for (const auto& entry : stdfs::directory_iterator(game() / "crash-reports")) {
    const auto name = entry.path().filename().string();
    if (name == "a-tie.txt" || name == "b-tie.txt") {
      first_listed = name == "a-tie.txt" ? "tie a" : "tie b";
      break;
    }
  }
  files = find();
  ASSERT_TRUE(files.crash_report);
  EXPECT_EQ(files.crash_report->text, first_listed);
}

TEST_F(CrashFilesTest, JvmErrorLogByProcessId) {
  test::write_text(game() / "hs_err_pid4242.log", "# A fatal error has been detected");
  EXPECT_EQ(find().jvm_error_log, "# A fatal error has been detected");
  // The file exists throughout; no process id, another id or no exit at all must each leave it
  // unreported.
  EXPECT_FALSE(find(launch::LastExit{1, std::nullopt, kStart, true}).jvm_error_log);
  EXPECT_FALSE(find(launch::LastExit{1, 4243u, kStart, true}).jvm_error_log);
  EXPECT_FALSE(find(std::nullopt).jvm_error_log);
}

TEST(ReadTextTail, KeepsTheLastTwoMebibytesAndReplacesBadBytes) {
  test::TempDir dir;
  std::string exact(kCrashFileTail, 'a');
  // A marker on the first byte shows whether a file of exactly the limit loses anything.
  exact.front() = 'S';
  test::write_text(dir / "exact", exact);
  EXPECT_EQ(read_text_tail(dir / "exact"), exact);
  test::write_text(dir / "over", "X" + exact);
  EXPECT_EQ(read_text_tail(dir / "over"), exact);
  // A character cut by the limit and a bad byte both become U+FFFD.
  test::write_text(dir / "cut", "\xC3\xA9" + std::string(kCrashFileTail - 1, 'b'));
  // The file is one byte over the limit, so the tail starts at \xA9, the second half of the
  // character. That lone byte becomes the three bytes of U+FFFD, which makes the result two bytes
  // longer than the limit.
  EXPECT_EQ(read_text_tail(dir / "cut"), "\xEF\xBF\xBD" + std::string(kCrashFileTail - 1, 'b'));
  test::write_text(dir / "bad", "ok \xFF end");
  EXPECT_EQ(read_text_tail(dir / "bad"), "ok \xEF\xBF\xBD end");
  EXPECT_EQ(read_text_tail(dir / "missing"), std::nullopt);
  // A directory gives nullopt just as a missing file does.
  EXPECT_EQ(read_text_tail(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace tolvar::crash
