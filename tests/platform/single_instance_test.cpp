/*
 * Plays several copies of the program inside one process by calling SingleInstance::acquire()
 * repeatedly on the same folder. The first call becomes the primary; a later one passes its
 * HandOver to the callback that the primary gave to listen() and ends as handed_over. Until
 * listen() is called a later copy can only wait, up to its connect_timeout.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// The 3 s default leaves room for the primary that starts listening 300 ms late; the test of a
// silent primary cuts it to 200 ms.
SingleInstance::Options options_in(const std::filesystem::path& dir,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  SingleInstance::Options options;
  options.dir = dir;
  options.connect_timeout = timeout;
  return options;
}

HandOver plain() {
  return HandOver{"/", {"tolvar"}, ""};
}

TEST(SingleInstance, LaterCopyHandsItsFolderAndArgumentsToTheFirst) {
  test::TempDir tmp;
  const auto dir = tmp / "run";
  auto first = SingleInstance::acquire(plain(), options_in(dir));
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  // acquire() made this folder itself and must give access to its owner alone, mode 0700.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The promise carries the value safely from whichever thread runs the callback, and a second
  // hand-over would make set_value() throw.
  std::promise<HandOver> received;
  first->listen([&](HandOver h) { received.set_value(std::move(h)); });

  // The space, '&' and '=' would show any splitting or escaping on the way.
  const HandOver second_self{"/home/b/work dir",
                             {"/usr/bin/tolvar", "tolvar://join?server=a&mc=1&loader=x"},
                             "launcher-123_TIME456"};
  auto second = SingleInstance::acquire(second_self, options_in(dir));
  EXPECT_EQ(second->role(), SingleInstance::Role::handed_over);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const HandOver h = got.get();
  EXPECT_EQ(h.cwd, second_self.cwd);
  EXPECT_EQ(h.args, second_self.args);
  EXPECT_EQ(h.activation_token, second_self.activation_token);
}

TEST(SingleInstance, LaterCopyWaitsForAFirstCopyThatIsStillStarting) {
  test::TempDir tmp;
  auto first = SingleInstance::acquire(plain(), options_in(tmp / "run"));
  std::atomic<int> count{0};
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->listen([&](HandOver) { ++count; });
  });
  auto second = SingleInstance::acquire(plain(), options_in(tmp / "run"));
  late.join();
  EXPECT_EQ(second->role(), SingleInstance::Role::handed_over);
  // Read without a further wait: the later copy may report handed_over only when its message has
  // reached the callback.
  EXPECT_EQ(count.load(), 1);
}

TEST(SingleInstance, FirstCopyThatNeverAnswersEndsTheLaterOneWithAnError) {
  test::TempDir tmp;
  // This primary holds its role but never listens. The later copy must fail and not become a
  // second primary.
  auto first = SingleInstance::acquire(plain(), options_in(tmp / "run"));
  EXPECT_THROW(SingleInstance::acquire(plain(), options_in(tmp / "run", std::chrono::milliseconds(200))),
               std::runtime_error);
}

TEST(SingleInstance, NextStartAfterTheFirstEndedIsFirstAgainDespiteALeftoverSocketFile) {
  test::TempDir tmp;
  const auto dir = tmp / "run";
  { auto first = SingleInstance::acquire(plain(), options_in(dir)); }
  std::filesystem::create_directories(dir);
  // An ordinary file now sits where the socket belongs, and the next primary has to get past it.
  // The last line proves that the new socket really answers.
  test::write_text(dir / "instance.sock", "left by a crashed copy");
  auto again = SingleInstance::acquire(plain(), options_in(dir));
  EXPECT_EQ(again->role(), SingleInstance::Role::primary);
  std::promise<void> got;
  again->listen([&](HandOver) { got.set_value(); });
  EXPECT_EQ(SingleInstance::acquire(plain(), options_in(dir))->role(), SingleInstance::Role::handed_over);
}

TEST(SingleInstance, RefusesAFolderOthersCanReach) {
  test::TempDir tmp;
  const auto dir = tmp / "shared";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  // Mode 0755 lets others read and enter the folder. It is refused, not quietly tightened.
  EXPECT_THROW(SingleInstance::acquire(plain(), options_in(dir)), std::runtime_error);
  std::filesystem::create_directory_symlink(tmp.path(), tmp / "link");
  EXPECT_THROW(SingleInstance::acquire(plain(), options_in(tmp / "link")), std::runtime_error);
}

TEST(SingleInstance, RuntimeFolderFollowsTheSession) {
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(instance_runtime_dir(), "/run/user/1000/com.tolvarlauncher.app");
  }
  test::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  // Without a session folder the name gets a suffix after the hyphen; only the part before it is
  // fixed here.
  EXPECT_EQ(instance_runtime_dir().filename().string().rfind("com.tolvarlauncher.app-", 0), 0u);
}

}  // namespace
}  // namespace tolvar
