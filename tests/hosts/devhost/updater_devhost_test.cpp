// A copy of the devhost run from a temporary folder updates itself from a loopback feed whose keys and
// signatures the minisign tool made.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/devhost_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// Runs a private copy of the devhost against a loopback feed and checks what its updater accepts,
// installs and puts back. Set-up makes two key pairs, but the devhost is told only the public half
// of `key`, so `other` stands for a wrong signer. Each round signs some bytes, offers them as the
// latest release, then drives check, download and install in that order. The rounds share one
// process and one executable, so later expectations build on what earlier ones left on disk.
class DevhostUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "minisign is not installed";
    std::filesystem::create_directories(bin.path());
    std::filesystem::copy_file(std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost", exe);
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    original = test::read_text(exe);
    // -W makes a key without a password, so neither this nor the later signing stops at a prompt.
    ASSERT_EQ(run("minisign -G -W -p " + (keys / "key.pub").string() + " -s " + (keys / "key.sec").string()),
              0);
    ASSERT_EQ(
        run("minisign -G -W -p " + (keys / "other.pub").string() + " -s " + (keys / "other.sec").string()),
        0);
  }

  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  // The signature member for `bytes`, signed by the minisign tool with key `name` (-l: the legacy form).
  std::string sign(const std::string& bytes, const std::string& name = "key", bool legacy = false) {
    test::write_text(keys / "file", bytes);
    const auto sig = keys / "file.minisig";
    // Removed first so that a failed signing run can't hand back the signature of an earlier call.
    std::filesystem::remove(sig);
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                  (keys / (name + ".sec")).string() + " -m " + (keys / "file").string()),
              0);
    return test::base64(test::read_text(sig));
  }

  void offer(const std::string& version, const std::string& bytes, const std::string& signature) {
    server.serve("/pkg/" + version, bytes);
    server.serve("/latest.json",
                 test::release_record(version, server.url("/pkg/" + version), signature).dump(),
                 "application/json");
  }

  std::string public_key_line() {
    // The key is the second line of the file, after a comment: for "c\nKEY\n", nl is 1 and the
    // next newline is at 5, so 5 - 1 - 1 = 3 characters are taken.
    const std::string pub = test::read_text(keys / "key.pub");
    const std::size_t nl = pub.find('\n');
    return pub.substr(nl + 1, pub.find('\n', nl + 1) - nl - 1);
  }

  test::TempDir home;
  test::TempDir keys;
  test::TempDir bin;
  // Built from `bin`, which must therefore stay declared above it.
  std::filesystem::path exe = bin / "tolvar-devhost";
  std::string original;
  test::FakeHttpServer server;
};

TEST_F(DevhostUpdate, RefusesBadSignaturesInstallsAndRestartsAndRollsBackWhatCannotRun) {
  test::DevhostProcess devhost(home.path(), Json{{"update_feed", server.base()}},
                               {.executable = exe, .extra_args = {"--update-public-key", public_key_line()}});
  ASSERT_TRUE(devhost.ready());
  const pid_t pid = devhost.pid();
  // Bytes after the end of the executable image don't stop it from running, yet they let the file
  // be told from `original`.
  const std::string package = original + "\nupdate 0.2.3";

  // In turn: the wrong key, the right key over other bytes, and text that can't be decoded.
  const std::string refused[] = {sign(package, "other"), sign(package + "!"), "!!not base64!!"};
  for (const auto& signature : refused) {
    offer("0.2.3", package, signature);
    devhost.value("updater_discard");
    EXPECT_EQ(devhost.value("updater_check", {{"manual", true}})["version"], "0.2.3");
    EXPECT_EQ(devhost.error("updater_download")["message"],
              "The downloaded update failed its signature check and was discarded.");
  }

  // The feed's leading "v" is dropped in the version reported below.
  offer("v0.2.3", package, sign(package));
  devhost.value("updater_discard");
  EXPECT_EQ(devhost.value("updater_check", {{"manual", true}})["version"], "0.2.3");
  EXPECT_EQ(devhost.value("updater_download")["downloaded"], true);
  EXPECT_EQ(devhost.invoke("updater_install")["error"], "transport failure") << "the command never answers";
  ASSERT_TRUE(devhost.await_listening()) << "the update started";
  // An unchanged pid means the new program took over the same process instead of being started as
  // a child.
  EXPECT_EQ(devhost.pid(), pid);
  EXPECT_EQ(test::read_text(exe), package);
  EXPECT_EQ(test::read_text(bin / "tolvar-devhost.previous"), original);
  EXPECT_TRUE(devhost.value("updater_pending").is_null()) << "a new process";

  // A signed package that is no program: put back, and the devhost goes on answering.
  const std::string broken = "signed, but no program";
  // The legacy signature is valid, so the download passes and the failure comes only at install.
  offer("0.2.4", broken, sign(broken, "key", true));
  EXPECT_EQ(devhost.value("updater_check", {{"manual", false}})["version"], "0.2.4");
  EXPECT_EQ(devhost.value("updater_download")["downloaded"], true);
  EXPECT_EQ(devhost.error("updater_install")["message"], "Something went wrong while updating.");
  // Put back means the 0.2.3 package, not `original`.
  EXPECT_EQ(test::read_text(exe), package);
  EXPECT_EQ(devhost.value("updater_pending")["version"], "0.2.4");
}

}  // namespace
}  // namespace tolvar
