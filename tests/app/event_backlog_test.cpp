#include "app/event_backlog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvar {
namespace {

std::vector<std::string> datas(const std::deque<EventFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.data);
  return out;
}

// Over its bound a backlog drops the oldest game lines, from wherever they wait, and keeps every other event
// and the order.
TEST(EventBacklog, DropsTheOldestGameLinesFirstAndNothingElse) {
  const EventFrame probe{"launch://log", "0000"};
  const std::size_t line_cost = sizeof(EventFrame) + probe.name.size() + probe.data.size();
  EventBacklog backlog(4 * line_cost);
  EXPECT_EQ(backlog.push({"launch://started", ""}), 0u);  // as much as one line
  for (const char* data : {"0001", "0002", "0003"}) EXPECT_EQ(backlog.push({"launch://log", data}), 0u);
  EXPECT_EQ(backlog.push({"launch://log", "0004"}), 1u);
  EXPECT_EQ(backlog.push({"launch://exit", "e"}), 1u);
  EXPECT_EQ(datas(backlog.take()), (std::vector<std::string>{"", "0003", "0004", "e"}));
  EXPECT_TRUE(backlog.empty());
  EXPECT_EQ(backlog.bytes(), 0u);

  // With no game line left to drop, other events stay even over the bound; a new game line goes at once.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(backlog.push({"download://progress", std::to_string(i)}), 0u);
  EXPECT_EQ(backlog.push({"launch://log", "late"}), 1u);
  EXPECT_EQ(backlog.take().size(), 6u);
  EXPECT_EQ(backlog.dropped(), 3u);
}

// A reader that never takes holds at most the bound, the newest lines and the events among them.
TEST(EventBacklog, AFloodForAReaderThatNeverTakesStaysWithinTheBound) {
  EventBacklog backlog;
  const std::string line(16 * 1024, 'x');
  for (int i = 0; i < 5000; ++i) {
    backlog.push({"launch://log", std::to_string(i) + line});
    if (i % 1000 == 0) backlog.push({"install://stage", std::to_string(i)});
  }
  EXPECT_LE(backlog.bytes(), kEventBacklogBytes);
  const auto frames = backlog.take();
  std::vector<std::string> others;
  for (const auto& f : frames)
    if (f.name != "launch://log") others.push_back(f.data);
  EXPECT_EQ(others, (std::vector<std::string>{"0", "1000", "2000", "3000", "4000"}));
  EXPECT_TRUE(frames.back().data.starts_with("4999x"));
  EXPECT_GT(frames.size(), 400u);
}

}  // namespace
}  // namespace tolvar
