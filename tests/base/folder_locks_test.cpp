// The start-up work a game folder must have had before anything takes its lock.
#include "base/folder_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::map<std::string, int> runs;
  std::atomic<int> done{0};

  GameDirPreparation::Work work(std::chrono::milliseconds takes = 0ms) {
    return [this, takes](const stdfs::path& dir) {
      std::this_thread::sleep_for(takes);
      {
        std::lock_guard guard(mutex);
        ++runs[stdfs::path(folder_lock_key(dir)).filename().string()];
      }
      ++done;
    };
  }
};

TEST(GameDirPreparation, EachFolderOnceBeforeItsFirstLockOrFromRunAndNeverOnceDropped) {
  test::TempDir tmp;
  Recorder recorder;
  {
    GameDirPreparation held({tmp / "a", tmp / "b/", tmp / "c"}, recorder.work());
    // "b/" and "b" name one folder.
    lock_game_dir(tmp / "x" / ".." / "b");
    EXPECT_EQ(recorder.runs, (std::map<std::string, int>{{"b", 1}}));
    lock_game_dir(tmp / "b");
    held.run();
    EXPECT_EQ(recorder.runs, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}}));
    held.run();
    lock_game_dir(tmp / "a");
    EXPECT_EQ(recorder.done, 3);
  }
  {
    GameDirPreparation dropped({tmp / "d"}, recorder.work());
    GameDirPreparation moved = std::move(dropped);
  }
  lock_game_dir(tmp / "d");
  EXPECT_EQ(recorder.runs.count("d"), 0u);
}

// Work on the folder that arrives while its preparation runs waits for it, and the work runs once.
TEST(GameDirPreparation, LocksTakenMeanwhileWaitForTheWork) {
  test::TempDir tmp;
  Recorder recorder;
  GameDirPreparation held({tmp / "slow"}, recorder.work(100ms));
  std::atomic<int> saw_undone{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 8; ++i)
    takers.emplace_back([&] {
      auto lock = lock_game_dir(tmp / "slow");
      if (recorder.done == 0) ++saw_undone;
    });
  held.run();
  for (auto& t : takers) t.join();
  EXPECT_EQ(saw_undone, 0);
  EXPECT_EQ(recorder.runs, (std::map<std::string, int>{{"slow", 1}}));
}

}  // namespace
}  // namespace tolvar
