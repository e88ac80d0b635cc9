#include <gtest/gtest.h>

#include "services/discord_rpc/game_activity.hpp"

namespace tolvar::launch {
namespace {

using Kind = ActivityState::Kind;

TEST(PresenceRules, AdvancementTable) {
  struct Case {
    const char* line;
    std::optional<std::string> title;
  } cases[] = {
      {"[12:00:00] [Render thread/INFO]: [CHAT] steve has made the advancement [Stone Age]", "Stone Age"},
      {"[CHAT] <x> STEVE has completed the challenge [ Hot Tourist ]  ", "Hot Tourist"},
      {"[CHAT] Steve has reached the goal [Sky's the Limit]", "Sky's the Limit"},
      {"[CHAT] xSteve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] _Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] 9Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] Alex has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] Steve has made the advancement [Stone Age", std::nullopt},
      {"[CHAT] Steve has made the advancement []", std::nullopt},
      {"Steve has made the advancement [Stone Age]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(advancement_from_line(c.line, "Steve"), c.title) << c.line;
  auto long_title =
      advancement_from_line("[CHAT] Steve has made the advancement [" + std::string(80, 'a') + "]", "Steve");
  EXPECT_EQ(long_title, std::string(64, 'a'));
}

TEST(PresenceRules, StateTable) {
  const ActivityState starting{Kind::Starting, {}};
  const ActivityState single{Kind::Singleplayer, {}};
  struct Case {
    const char* line;
    ActivityState current;
    std::optional<ActivityState> next;
  } cases[] = {
      {"Starting integrated minecraft server version 1.20.1", starting, single},
      {"Stopping singleplayer server as player logged out", single, ActivityState{Kind::MainMenu, {}}},
      {"Sound engine started", starting, ActivityState{Kind::MainMenu, {}}},
      {"Sound engine started", single, std::nullopt},
      {"Connecting to play.example.org, 25565", starting,
       ActivityState{Kind::Multiplayer, "play.example.org"}},
      {"Connecting to play.example.org, 25566", starting,
       ActivityState{Kind::Multiplayer, "play.example.org:25566"}},
      {"Connecting to host, +0080", starting, ActivityState{Kind::Multiplayer, "host:80"}},
      {"Connecting to host, port", starting, std::nullopt},
      {"Connecting to host, 70000", starting, std::nullopt},
      {"Connecting to , 25565", starting, std::nullopt},
      {"nothing to see", starting, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_line(c.line, c.current), c.next) << c.line;
}

TEST(PresenceRules, ApplyReportsOnlyChanges) {
  GameActivity a;
  a.player_name = "Steve";
  a.world_name = "w";
  EXPECT_EQ(apply_log_line(a, "Starting integrated minecraft server"), PresenceChange::state);
  EXPECT_FALSE(a.world_name);
  EXPECT_EQ(apply_log_line(a, "Starting integrated minecraft server"), PresenceChange::none);
  EXPECT_EQ(apply_log_line(a, "[CHAT] Steve has made the advancement [Stone Age]"),
            PresenceChange::advancement);
  EXPECT_EQ(a.last_advancement, "Stone Age");
}

TEST(PresenceRules, ReaderStepOnlyTouchesItsOwnGame) {
  GameActivitySlot slot;
  std::vector<GameActivity> sent;
  const PresenceSender send = [&](const GameActivity& a) { sent.push_back(a); };
  update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  EXPECT_TRUE(sent.empty());

  slot.activity = GameActivity{};
  slot.activity->instance_id = "a";
  slot.activity->player_name = "Steve";
  update_presence_from_log_line(slot, "b", "Starting integrated minecraft server", send);
  EXPECT_TRUE(sent.empty());
  update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].activity_state.kind, ActivityState::Kind::Singleplayer);
  EXPECT_EQ(slot.activity->activity_state.kind, ActivityState::Kind::Singleplayer);
  // Without a sender the activity still follows the game.
  update_presence_from_log_line(slot, "a", "Stopping singleplayer server as player logged out", {});
  EXPECT_EQ(slot.activity->activity_state.kind, ActivityState::Kind::MainMenu);
}

}  // namespace
}  // namespace tolvar::launch
