/*
 * Tests the rules for the main window: its start page and opening size, the memory level, and what
 * a close request does. The rules for memory and closing are free functions that share a
 * ProcessFlags and act through a WindowHost, so a recording host can show their effects without a
 * real window. The order of calls counts, because starts, exits and minimizing leave state in the
 * flags that later calls read.
 */
#include "app/window_policy.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolvar {
namespace {

// Counts hides and updates instead of noting that they happened, so a second start of the update
// would show.
struct RecordingWindowHost : WindowHost {
  std::vector<MemoryLevel> levels;
  int hides = 0;
  int updates = 0;
  void apply_memory_level(MemoryLevel level) override { levels.push_back(level); }
  void hide_webview_windows() override { ++hides; }
  void spawn_update_on_exit() override { ++updates; }
};

TEST(WindowPolicy, StartPageOpensTheRouteOfItsIndexDocument) {
  // Only a last segment that is exactly index.html is cut off, so myindex.html stays whole. A
  // missing leading slash is added.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "/"},
      {"/index.html", "/"},
      {"settings/index.html", "/settings/"},
      {"settings/", "/settings/"},
      {"myindex.html", "/myindex.html"},
      {"", "/"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(start_page_path(url), path) << url;
}

TEST(WindowPolicy, OpeningSizeFitsTheWorkAreaAndKeepsTheMinimumWhereItFits) {
  struct Case {
    int room_width, room_height;
    WindowSize size;
  };
  // A size lists width, height, minimum width and minimum height. Each value is the smaller of the
  // configured one and the room on that side: 1024 x 600 gives 1024, 600, 960 and 600. A room of 0
  // x 0 keeps the configured values.
  const Case cases[] = {
      {1920, 1050, {1280, 800, 960, 640}},  // room to spare
      {1280, 800, {1280, 800, 960, 640}},   // exactly the configured size
      {1366, 740, {1280, 740, 960, 640}},   // a laptop with a panel: only the height shrinks
      {1000, 700, {1000, 700, 960, 640}},  {960, 640, {960, 640, 960, 640}},
      {900, 600, {900, 600, 900, 600}},  // smaller than the minimum: the minimum comes down to the screen
      {1024, 600, {1024, 600, 960, 600}},  {0, 0, {1280, 800, 960, 640}},  // no monitor known
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_window_size(1280, 800, 960, 640, c.room_width, c.room_height), c.size)
        << c.room_width << "x" << c.room_height;
}

TEST(WindowPolicy, MinimizingWalksOnlyOnAChangeOfState) {
  ProcessFlags flags;
  RecordingWindowHost host;
  // The window counts as not minimized at first, so this call reports no change and applies no
  // level.
  on_window_minimized_state(flags, host, false);  // a plain resize
  EXPECT_TRUE(host.levels.empty());
  on_window_minimized_state(flags, host, true);
  on_window_minimized_state(flags, host, true);
  on_window_minimized_state(flags, host, false);
  // Of the four calls only two change the state; the repeated `true` adds no second low.
  EXPECT_EQ(host.levels, (std::vector<MemoryLevel>{MemoryLevel::low, MemoryLevel::normal}));
  EXPECT_FALSE(flags.window_minimized_flag.load());
}

TEST(WindowPolicy, GameRunningKeepsLowUntilTheLastExitWithTheWindowRestored) {
  ProcessFlags flags;
  RecordingWindowHost host;
  on_game_started(flags, host);
  on_window_minimized_state(flags, host, true);
  on_window_minimized_state(flags, host, false);  // still low: a game runs
  on_game_exited(flags, host);
  on_game_exited(flags, host);  // extra exit: the count stays 0 and the walk still runs
  // Start, minimize and restore each give low, the last because one game still runs. Both exits
  // then find a count of 0 and a restored window and give normal. Unlike minimizing, starts and
  // exits apply a level every time.
  EXPECT_EQ(host.levels, (std::vector<MemoryLevel>{MemoryLevel::low, MemoryLevel::low, MemoryLevel::low,
                                                   MemoryLevel::normal, MemoryLevel::normal}));
  EXPECT_EQ(flags.running_game_count.load(), 0u);
}

TEST(WindowPolicy, RunningGameCountNeverGoesBelowZero) {
  ProcessFlags flags;
  RecordingWindowHost host;
  std::vector<std::uint64_t> seen;
  on_game_started(flags, host);
  seen.push_back(flags.running_game_count);
  on_game_started(flags, host);
  seen.push_back(flags.running_game_count);
  // One exit more than there were starts. Read as an unsigned number, a step below zero would show
  // up as a huge count instead of 0.
  for (int i = 0; i < 3; ++i) {
    on_game_exited(flags, host);
    seen.push_back(flags.running_game_count);
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 1, 0, 0}));
}

TEST(WindowPolicy, ConcurrentLaunchEventsLoseNoUpdate) {
  ProcessFlags flags;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Every thread makes its 1000 starts first and then 1500 exits. From any moment on, the
      // exits still to come outnumber the starts still to come, or both are used up, so the count
      // must end at 0 however the threads interleave.
      for (int i = 0; i < 1000; ++i) flags.game_started();
      for (int i = 0; i < 1500; ++i) flags.game_exited();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(flags.running_game_count.load(), 0u);
}

TEST(WindowPolicy, CloseRequestGoesAheadUnlessAllThreeConditionsHold) {
  struct Case {
    bool install_on_close;
    bool update_ready;
    std::uint64_t games;
    CloseDecision expected;
  };
  // Only the first row has the preference on, an update ready and no game running. Each of the
  // others breaks at least one of these conditions.
  const Case cases[] = {
      {true, true, 0, CloseDecision::refuse},    {false, true, 0, CloseDecision::proceed},
      {true, false, 0, CloseDecision::proceed},  {true, true, 1, CloseDecision::proceed},
      {false, false, 2, CloseDecision::proceed},
  };
  for (const auto& c : cases) {
    ProcessFlags flags;
    RecordingWindowHost host;
    flags.install_on_close_flag = c.install_on_close;
    flags.update_ready_flag = c.update_ready;
    flags.running_game_count = c.games;
    EXPECT_EQ(on_close_requested(flags, host), c.expected);
    // Refusing the close means the update takes over: the windows are hidden, the update is
    // started once and the flag is set. When the close proceeds, none of this may happen.
    const int started = c.expected == CloseDecision::refuse ? 1 : 0;
    EXPECT_EQ(host.hides, started);
    EXPECT_EQ(host.updates, started);
    EXPECT_EQ(flags.install_on_close_started_flag.load(), started == 1);
  }
}

TEST(WindowPolicy, UpdateOnCloseStartsOnceAndLaterRequestsAreRefused) {
  ProcessFlags flags;
  RecordingWindowHost host;
  // The install-on-close flag is left at its initial value, which has to be true for the refusals
  // below.
  flags.update_ready_flag = true;
  EXPECT_EQ(on_close_requested(flags, host), CloseDecision::refuse);
  // The update is already under way, so this request is refused too but must not hide the windows
  // or start it again.
  EXPECT_EQ(on_close_requested(flags, host), CloseDecision::refuse);
  EXPECT_EQ(host.hides, 1);
  EXPECT_EQ(host.updates, 1);
  // A game started meanwhile lets the close go ahead again.
  flags.game_started();
  EXPECT_EQ(on_close_requested(flags, host), CloseDecision::proceed);
}

}  // namespace
}  // namespace tolvar
