/*
 * Exercises the steps of an update: checking minisign signatures, reading a release record,
 * downloading a package over loopback HTTP and replacing the executable on disk. Signing keys are
 * created inside the tests, so a test can sign one text and present another. The Download and
 * SelfInstall fixtures each own a temporary folder, and their tests look at its files to show that
 * a failure leaves nothing unwanted behind. Some tests alter state of the whole process, such as
 * resource limits, and put it back before they end.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "platform/minisign.hpp"
#include "platform/self_install.hpp"
#include "platform/self_update.hpp"
#include "support/fake_http_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using self_update::UpdaterError;

// Both signature forms must pass, then each case spoils one thing and expects the fault that names
// it. The fault is compared in a catch block because the exception type alone would not tell the
// cases apart.
TEST(Minisign, VerifiesPureAndPrehashedSignaturesOfItsKeyOnly) {
  const test::TestSigningKey key;
  const test::TestSigningKey other;
  const auto public_key = parse_minisign_public_key(key.public_key_line());
  ASSERT_TRUE(public_key);
  const std::string data = "package bytes";
  for (bool prehashed : {true, false}) {
    EXPECT_NO_THROW(verify_minisign(data, key.signature_field(data, prehashed), *public_key)) << prehashed;
  }

  // The global signature covers the trusted comment, where the timestamp stands. Changing one
  // digit there leaves the signature of the data good and breaks only the global one.
  std::string garbled_global = key.sign(data);
  garbled_global.replace(garbled_global.find("timestamp:0"), 11, "timestamp:1");
  std::string bad_line = key.sign(data);
  // The character after the first line break starts the signature line. '!' is outside the base64
  // alphabet, so that line cannot be decoded although the field around it still can.
  bad_line[bad_line.find('\n') + 1] = '!';
  // The field is base64 around a text of several lines. A bad outer layer gives not_base64, bytes
  // that are no text give not_text, and missing or undecodable lines inside give garbled.
  const struct {
    std::string field;
    SignatureFault fault;
  } cases[] = {
      {key.signature_field("other bytes"), SignatureFault::bad_signature},
      {other.signature_field(data), SignatureFault::wrong_key},
      {"not base64 at all!", SignatureFault::not_base64},
      {test::base64("\xff\xfe\xfd"), SignatureFault::not_text},
      {test::base64("untrusted comment: x\n"), SignatureFault::garbled},
      {test::base64(bad_line), SignatureFault::garbled},
      {test::base64(garbled_global), SignatureFault::bad_global_signature},
  };
  for (const auto& c : cases) {
    try {
      verify_minisign(data, c.field, *public_key);
      ADD_FAILURE() << "verified: " << c.field;
    } catch (const SignatureError& e) {
      EXPECT_EQ(e.fault, c.fault) << e.what();
    }
  }
}

TEST(Minisign, VerifiesDataGivenInPieces) {
  const test::TestSigningKey key;
  const auto public_key = parse_minisign_public_key(key.public_key_line());
  ASSERT_TRUE(public_key);
  std::string data(70000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const auto feed = [&](MinisignVerifier& verifier, std::string_view bytes) {
    // 70000 bytes make 17 pieces of 4096 and a last one of 368, since substr() stops at the end.
    // The verifier therefore also sees an uneven piece.
    for (std::size_t at = 0; at < bytes.size(); at += 4096) verifier.update(bytes.substr(at, 4096));
  };
  std::string changed = data;
  // Offset 65000 lies in the sixteenth of the 18 pieces, so a check that covered only the
  // beginning would miss the change.
  changed[65000] ^= 1;

  MinisignVerifier prehashed(key.signature_field(data), *public_key);
  // A prehashed signature covers a hash of the data, which can be built piece by piece, so the
  // caller need not keep the package in memory.
  EXPECT_FALSE(prehashed.needs_whole());
  feed(prehashed, data);
  EXPECT_NO_THROW(prehashed.verify());
  MinisignVerifier prehashed_changed(key.signature_field(data), *public_key);
  feed(prehashed_changed, changed);
  EXPECT_THROW(prehashed_changed.verify(), SignatureError);

  // A legacy signature covers the message itself: the pieces are not enough, the whole is.
  MinisignVerifier legacy(key.signature_field(data, false), *public_key);
  EXPECT_TRUE(legacy.needs_whole());
  feed(legacy, data);
  EXPECT_NO_THROW(legacy.verify(data));
  MinisignVerifier legacy_changed(key.signature_field(data, false), *public_key);
  // Nothing was fed to this verifier: for a legacy signature the bytes handed to verify() are what
  // gets judged.
  EXPECT_THROW(legacy_changed.verify(changed), SignatureError);

  // A fault of the signature itself waits for the data, as the one-call check reports it.
  MinisignVerifier garbled("not base64 at all!", *public_key);
  // An unreadable signature does not ask for the whole data, and neither the constructor nor
  // update() throws for it. The caller runs its usual loop and meets the fault in verify().
  EXPECT_FALSE(garbled.needs_whole());
  feed(garbled, data);
  try {
    garbled.verify();
    ADD_FAILURE() << "verified";
  } catch (const SignatureError& e) {
    EXPECT_EQ(e.fault, SignatureFault::not_base64);
  }
}

// The same key is given as its bare line, as a two-line file with a comment, and as base64 of that
// file; the three must parse to equal key bytes.
TEST(Minisign, ReadsTheKeyLineThePubFileAndItsBase64) {
  const test::TestSigningKey key;
  const std::string file = "untrusted comment: minisign public key 1234\n" + key.public_key_line() + "\n";
  const auto a = parse_minisign_public_key(key.public_key_line());
  const auto b = parse_minisign_public_key(file);
  const auto c = parse_minisign_public_key(test::base64(file));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->key, c->key);
  // Text too short to hold a key, or no text, gives an empty result and not an exception, so
  // callers must test it before use.
  EXPECT_FALSE(parse_minisign_public_key("RWQ"));
  EXPECT_FALSE(parse_minisign_public_key(""));
}

// Keys and signatures made by the minisign tool itself, when it is installed.
TEST(Minisign, VerifiesWhatTheMinisignToolSigns) {
  if (::access("/usr/bin/minisign", X_OK) != 0) GTEST_SKIP() << "minisign is not installed";
  test::TempDir dir;
  test::write_text(dir / "package", std::string(100000, 'x') + "end");
  const std::string d = dir.path().string();
  // -W makes a key without a password; otherwise the tool would stop to ask for one.
  ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null").c_str()), 0);
  ASSERT_EQ(
      std::system(
          ("minisign -S -s " + d + "/key.sec -m " + d + "/package -x " + d + "/pre.sig >/dev/null").c_str()),
      0);
  // -l asks for the legacy form, which signs the message itself, so both forms are covered with
  // real signatures.
  ASSERT_EQ(std::system(("minisign -S -l -s " + d + "/key.sec -m " + d + "/package -x " + d +
                         "/legacy.sig >/dev/null")
                            .c_str()),
            0);
  const auto key = parse_minisign_public_key(test::read_text(dir / "key.pub"));
  ASSERT_TRUE(key);
  const std::string package = test::read_text(dir / "package");
  for (const char* sig : {"pre.sig", "legacy.sig"}) {
    // The tool writes its signature as plain text, while the field of a release record holds that
    // text in base64, hence the extra encoding.
    EXPECT_NO_THROW(verify_minisign(package, test::base64(test::read_text(dir / sig)), *key)) << sig;
    EXPECT_THROW(verify_minisign(package + "!", test::base64(test::read_text(dir / sig)), *key),
                 SignatureError)
        << sig;
  }
}

TEST(ReleaseRecord, ReadsVersionNameAndThisSystemsEntry) {
  const Json entry = {{"url", "https://x/p"}, {"signature", "s"}};
  const auto read = [](const Json& j) { return self_update::read_release_record(j); };
  // Leading 'v' letters are dropped, even two of them: "vv0.2.3" reads as 0.2.3. In the next check
  // "name" stands in for a missing "version".
  EXPECT_EQ(read({{"version", "vv0.2.3"}, {"url", "u"}, {"signature", "s"}}).version.text(), "0.2.3");
  EXPECT_EQ(read({{"name", "0.2.3"}, {"url", "u"}, {"signature", "s"}}).version.text(), "0.2.3");
  const auto both =
      read({{"version", "1.0.0"},
            {"platforms",
             {{"linux-x86_64", entry}, {"linux-x86_64-executable", {{"url", "exe"}, {"signature", "t"}}}}}});
  // The "-executable" entry wins over the plain one for the same system; the next check shows the
  // plain one used when it is alone.
  EXPECT_EQ(both.url, "exe");
  EXPECT_EQ(read({{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", entry}}}}).url, "https://x/p");
  // A record without an entry for this system is valid and just says so through has_entry, unlike
  // the broken records below, which throw.
  EXPECT_FALSE(read({{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", entry}}}}).has_entry);

  // Giving both "version" and "name" is refused even though they agree, as is a version of two
  // parts. An entry needs both its url and its signature, at the top level and inside "platforms"
  // alike.
  const Json refused[] = {
      {{"version", "1.0.0"}, {"name", "1.0.0"}, {"url", "u"}, {"signature", "s"}},
      {{"version", "0.2"}, {"url", "u"}, {"signature", "s"}},
      {{"url", "u"}, {"signature", "s"}},
      {{"version", "1.0.0"}, {"signature", "s"}},
      {{"version", "1.0.0"}, {"url", "u"}},
      {{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}, {"pub_date", "yesterday"}},
      {{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}},
      Json::array(),
  };
  for (const auto& j : refused) EXPECT_THROW(read(j), UpdaterError) << j.dump();
  try {
    read({{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}, {"pub_date", "2025-13-01T00:00:00Z"}});
  } catch (const UpdaterError& e) {
    // rfind() with position 0 can match only at the very start, so the detail after the colon is
    // free to differ.
    EXPECT_EQ(std::string(e.what()).rfind("invalid value for `pub_date`: ", 0), 0u) << e.what();
  }
}

// Packages of several 1 MiB pieces and a part piece, served on loopback.
class Download : public ::testing::Test {
 protected:
  Download() {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Varied bytes
    // also make a swapped or repeated piece visible, which zeros would hide.
    std::mt19937_64 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    server.serve("/pkg", bytes);
  }

  // The path served and the bytes signed are separate, so a test can sign the original package
  // while the server sends a changed one.
  self_update::UpdateRecord record(const std::string& path, const std::string& signed_bytes) const {
    self_update::UpdateRecord r;
    r.version = "0.2.0";
    r.download_url = server.url(path);
    r.signature = key.signature_field(signed_bytes);
    r.timeout = std::chrono::seconds(60);
    return r;
  }

  std::shared_ptr<const self_update::PackageFile> download(const self_update::UpdateRecord& r,
                                                           const self_update::ChunkCallback& on_chunk = {}) {
    // The Updater is a temporary that is gone when this function returns, so the package handed
    // back must not depend on it.
    return self_update::Updater(self_update::UpdaterConfig{.public_key = key.public_key_line(),
                                                           .current_version = "0.1.0",
                                                           .user_agent = "test",
                                                           .headers = {}})
        .download(r, dir.path(), on_chunk);
  }

  std::size_t files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.is_regular_file();
    return n;
  }

  const test::TestSigningKey key;
  // 3 MiB and 12345 bytes, 3,158,073 in all: three full pieces and a short fourth.
  std::string bytes = std::string((3 << 20) + 12345, '\0');
  test::FakeHttpServer server;
  test::TempDir dir;
};

TEST_F(Download, KeepsAPackageOfAnySizeWholeAndVerified) {
  // No data, less than one piece, exactly one piece, and several pieces with a rest: the sizes at
  // which a loop over pieces tends to go wrong.
  for (const std::size_t size : {std::size_t{0}, std::size_t{12345}, std::size_t{1} << 20, bytes.size()}) {
    const std::string served = bytes.substr(0, size);
    server.serve("/sized", served);
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    // The callback gets the length of the newly arrived bytes, not a running sum, so the test adds
    // them up itself.
    auto package = download(record("/sized", served), [&](std::size_t length, auto known) {
      received += length;
      total = known;
    });
    ASSERT_TRUE(package);
    EXPECT_EQ(package->size(), size);
    EXPECT_EQ(received, size);
    // An empty package has no bytes to report, so the callback need not have run and the total may
    // still be unset.
    if (size > 0) EXPECT_EQ(total, size);
    EXPECT_EQ(test::read_text(package->path()), served) << size;
    EXPECT_EQ(files(), 1u);
    package.reset();
    EXPECT_EQ(files(), 0u) << "the last holder removes the file";
  }
}

TEST_F(Download, AChangeAnywhereInThePackageFailsItsSignature) {
  std::string last = bytes;
  last.back() ^= 1;
  std::string second = bytes;
  second[1 << 20] ^= 0x80;  // the first byte of the second piece
  std::string first = bytes;
  first.front() ^= 1;
  // 2 MiB exactly: with no part piece at the end, the missing tail has to be noticed by the
  // signature.
  std::string shorter = bytes.substr(0, (2 << 20));  // ends on a piece boundary
  for (const auto* served : {&first, &second, &last, &shorter}) {
    server.serve("/changed", *served);
    try {
      download(record("/changed", bytes));
      ADD_FAILURE() << "verified a changed package of " << served->size() << " bytes";
    } catch (const UpdaterError& e) {
      EXPECT_EQ(e.kind, self_update::UpdaterErrorKind::signature) << e.what();
      EXPECT_STREQ(e.what(), "the package does not match its signature");
    }
    EXPECT_EQ(files(), 0u) << "the refused package is removed";
  }
}

TEST_F(Download, AFailedWriteStopsTheDownloadAndRemovesTheFile) {
  // Writes past 1.5 MiB fail with EFBIG (SIGXFSZ ignored) while later pieces are still arriving.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit capped = before;
  // Only the soft limit is lowered, to 1,572,864 bytes. The hard one stays, so the old soft limit
  // can be set again without privileges.
  capped.rlim_cur = (3 << 20) / 2;
  struct sigaction ignore {
  }, old_action{};
  // By default SIGXFSZ would end the whole test program; ignored, it lets the write return EFBIG
  // as an ordinary error.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  try {
    download(record("/pkg", bytes));
    ADD_FAILURE() << "a download past the file size limit succeeded";
  } catch (const UpdaterError& e) {
    EXPECT_EQ(e.kind, self_update::UpdaterErrorKind::other);
    // The message must carry the system's error for the write, not a later signature failure over
    // a cut-off file.
    EXPECT_EQ(std::string(e.what()), "cannot write the update package: " + std::string(std::strerror(EFBIG)) +
                                         " (os error " + std::to_string(EFBIG) + ")");
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(files(), 0u);
}

class SelfInstall : public ::testing::Test {
 protected:
  SelfInstall() {
    test::write_text(exe, "old program");
    ::chmod(exe.c_str(), 0755);
  }
  test::TempDir dir;
  // Has to stay below dir: members are initialised in the order they are declared, and this path
  // is built from dir.
  std::filesystem::path exe = dir / "tolvar";
};

TEST_F(SelfInstall, SwapsTheFileAtomicallyAndKeepsThePrevious) {
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);
  // Inode numbers tell files apart where contents cannot. A new number at the same path means
  // another file was renamed into place; the old number under "tolvar.previous" means the old file
  // was kept, not copied.
  const ino_t old_inode = before.st_ino;
  self_update::install_executable(exe, "new program");
  EXPECT_EQ(test::read_text(exe), "new program");
  EXPECT_EQ(test::read_text(dir / "tolvar.previous"), "old program");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_NE(st.st_ino, old_inode) << "renamed over, not rewritten in place";
  struct stat prev {};
  ::stat((dir / "tolvar.previous").c_str(), &prev);
  EXPECT_EQ(prev.st_ino, old_inode) << "the previous file is a hard link of the old one";
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no temporary file left";

  // A second install keeps the file it replaced.
  self_update::install_executable(exe, "newer program");
  // Only one earlier program is kept: "old program" is gone after the second install.
  EXPECT_EQ(test::read_text(dir / "tolvar.previous"), "new program");

  // Going back uses up the kept file, so it works once for each install.
  self_update::restore_previous(exe);
  EXPECT_EQ(test::read_text(exe), "new program");
  EXPECT_FALSE(std::filesystem::exists(dir / "tolvar.previous"));
}

// An install killed while it writes leaves the executable as it was and its private file beside it; the next
// start removes exactly that file, never a look-alike.
TEST_F(SelfInstall, AKilledInstallLeavesTheOldFileAndItsPrivateFileGoesAtTheNextStart) {
  // 256 MiB keep the child writing long enough for the parent to catch it in the middle.
  const std::string package(256u << 20, 'n');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit(): returning would run the rest of the tests and the
  // fixture's destructors a second time in a copy of the process.
  if (child == 0) {
    self_update::install_executable(exe, package);
    ::_exit(0);
  }
  const auto private_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename();
      if (name.starts_with(".tolvar.update-")) out.push_back(name);
    }
    return out;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Looks every 200 microseconds, for at most 30 s, so that the kill follows soon after the
  // private file appears and falls within the write.
  while (private_files().empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the child exited before SIGKILL arrived, it has no unfinished file to examine, so the test
  // is skipped and not failed.
  if (!WIFSIGNALED(status)) GTEST_SKIP() << "the install ended before it could be killed";
  EXPECT_EQ(test::read_text(exe), "old program");
  const auto left = private_files();
  ASSERT_EQ(left.size(), 1u);

  // The real name ends in 16 lowercase hex digits. These miss it by a 'g', by 15 digits, by
  // capitals, by 17 digits, by another program's name and by the missing leading dot.
  const std::vector<std::string> alike{".tolvar.update-0123456789abcdeg", ".tolvar.update-0123456789abcde",
                                       ".tolvar.update-0123456789ABCDEF", ".tolvar.update-0123456789abcdef0",
                                       ".other.update-0123456789abcdef",  "tolvar.update-0123456789abcdef"};
  for (const auto& name : alike) test::write_text(dir / name, "user");
  // These two names are well formed, but a folder and a symbolic link are not files that an
  // install writes, so both must stay.
  std::filesystem::create_directory(dir / ".tolvar.update-00000000000000aa");
  std::filesystem::create_symlink(exe, dir / ".tolvar.update-00000000000000bb");
  // The callback accepts whatever path it is asked about, so name and file type alone decide here.
  // The result is the number of files removed.
  EXPECT_EQ(self_update::remove_unfinished_installs(exe, [](const std::filesystem::path&) { return true; }),
            1u);
  EXPECT_FALSE(std::filesystem::exists(dir / left[0]));
  for (const auto& name : alike) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".tolvar.update-00000000000000aa"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".tolvar.update-00000000000000bb"));
  EXPECT_EQ(test::read_text(exe), "old program");
}

TEST_F(SelfInstall, AFolderThatCannotBeWrittenChangesNothing) {
  // As root a 0555 folder is still writable; a missing executable's folder fails the same way for everyone.
  EXPECT_THROW(self_update::install_executable(dir / "missing" / "tolvar", "x"), UpdaterError);
  // The folder gets its mode back right after the attempt, so the temporary files can be cleaned
  // up later.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0555);
    EXPECT_THROW(self_update::install_executable(exe, "x"), UpdaterError);
    ::chmod(dir.path().c_str(), 0755);
  }
  EXPECT_EQ(test::read_text(exe), "old program");
  EXPECT_FALSE(std::filesystem::exists(dir / "tolvar.previous"));
}

TEST_F(SelfInstall, ARestartIntoAFileThatCannotRunAnswersTheFailure) {
  // The text has neither a "#!" line nor a program header, so the kernel refuses to execute it
  // even though the file mode allows it.
  self_update::install_executable(exe, "not a program");
  // The failure comes back as text and the caller keeps running, which is what makes it possible
  // to put the previous program back afterwards.
  const std::string failure = self_update::restart_into(exe, {exe.string()});
  EXPECT_NE(failure.find("os error"), std::string::npos) << failure;
  self_update::restore_previous(exe);
  EXPECT_EQ(test::read_text(exe), "old program");
}

}  // namespace
}  // namespace tolvar
