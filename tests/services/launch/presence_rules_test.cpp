/*
 * Feeds game log lines to the Discord presence rules and checks what they change. The first tables
 * call advancement_from_line and state_from_line, which only compute an answer from a line.
 * apply_log_line then edits an activity in place and tells which kind of change happened.
 * update_presence_from_log_line does the same through a slot, but only when the instance id fits,
 * and passes the changed activity to a sender if there is one. may_change_activity is the cheap
 * sift, tested for not dropping a line that matters.
 */
#include <gtest/gtest.h>

#include "services/discord_rpc/game_activity.hpp"

namespace tolvar::launch {
namespace {

using Kind = discord_rpc::ActivityState::Kind;

// The player name passed in is "Steve" for all rows, so the rows with "steve" and "STEVE" show
// that case is ignored. The title comes back without the spaces inside its brackets: "[ Hot
// Tourist ]" gives "Hot Tourist". An empty title, a missing closing bracket or a missing [CHAT]
// marker gives no result.
TEST(PresenceRules, AdvancementTable) {
  struct Case {
    const char* line;
    std::optional<std::string> title;
  } cases[] = {
      {"[12:00:00] [Render thread/INFO]: [CHAT] steve has made the advancement [Stone Age]", "Stone Age"},
      {"[CHAT] STEVE has completed the challenge [ Hot Tourist ]  ", "Hot Tourist"},
      {"[CHAT] <x> STEVE has completed the challenge [ Hot Tourist ]  ", std::nullopt},  // a player's message
      {"[CHAT] Steve has reached the goal [Sky's the Limit]", "Sky's the Limit"},
      {"[CHAT] xSteve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] _Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] 9Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] Alex has made the advancement [Stone Age]", std::nullopt},
      // Before the name, letters and numbers of any script block the match; symbols and spaces do not.
      {"[CHAT] éSteve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] ²Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] 〇Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] ٩Steve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] ाSteve has made the advancement [Stone Age]", std::nullopt},
      {"[CHAT] 😀Steve has made the advancement [Stone Age]", "Stone Age"},
      {"[CHAT] ·Steve has made the advancement [Stone Age]", "Stone Age"},
      {"[CHAT] x: Steve has made the advancement [Stone Age]", "Stone Age"},
      {"[CHAT] Steve has made the advancement [Stone Age", std::nullopt},
      {"[CHAT] Steve has made the advancement []", std::nullopt},
      {"Steve has made the advancement [Stone Age]", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(discord_rpc::advancement_from_line(c.line, "Steve"), c.title) << c.line;
  // A title is cut to 64 characters rather than refused: 80 letters go in and the first 64 come
  // out.
  auto long_title = discord_rpc::advancement_from_line(
      "[CHAT] Steve has made the advancement [" + std::string(80, 'a') + "]", "Steve");
  EXPECT_EQ(long_title, std::string(64, 'a'));
}

// An empty `next` means the line leaves the state as it is, which differs from a result equal to
// the current state. Port 25565 is dropped from the server text and others are kept, so 25566
// stays visible. The port is read as a number, so "+0080" becomes 80, while "port" and 70000,
// which is above 65535, reject the whole line. An empty host does too.
TEST(PresenceRules, StateTable) {
  const discord_rpc::ActivityState starting{Kind::Starting, {}};
  const discord_rpc::ActivityState single{Kind::Singleplayer, {}};
  struct Case {
    const char* line;
    // The result depends on this as well as on the line: "Sound engine started" leads to the main
    // menu from Starting but does nothing in Singleplayer. Without that distinction the line would
    // throw a running world back to the menu.
    discord_rpc::ActivityState current;
    std::optional<discord_rpc::ActivityState> next;
  } cases[] = {
      {"Starting integrated minecraft server version 1.20.1", starting, single},
      {"Stopping singleplayer server as player logged out", single,
       discord_rpc::ActivityState{Kind::MainMenu, {}}},
      {"Sound engine started", starting, discord_rpc::ActivityState{Kind::MainMenu, {}}},
      {"Sound engine started", single, std::nullopt},
      {"Connecting to play.example.org, 25565", starting,
       discord_rpc::ActivityState{Kind::Multiplayer, "play.example.org"}},
      {"Connecting to play.example.org, 25566", starting,
       discord_rpc::ActivityState{Kind::Multiplayer, "play.example.org:25566"}},
      {"Connecting to host, +0080", starting, discord_rpc::ActivityState{Kind::Multiplayer, "host:80"}},
      // IPv6 hosts are bracketed so the port stays apart from them.
      {"Connecting to 2001:db8::1, 25566", starting,
       discord_rpc::ActivityState{Kind::Multiplayer, "[2001:db8::1]:25566"}},
      {"Connecting to 2001:db8::1, 25565", starting,
       discord_rpc::ActivityState{Kind::Multiplayer, "[2001:db8::1]"}},
      {"Connecting to [2001:db8::1], 25570", starting,
       discord_rpc::ActivityState{Kind::Multiplayer, "[2001:db8::1]:25570"}},
      {"Connecting to host, port", starting, std::nullopt},
      {"Connecting to host, 70000", starting, std::nullopt},
      {"Connecting to , 25565", starting, std::nullopt},
      {"nothing to see", starting, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_line(c.line, c.current), c.next) << c.line;
}

// One activity is carried through all steps, so their order matters: the second call relies on the
// state the first one left behind.
TEST(PresenceRules, ApplyReportsOnlyChanges) {
  discord_rpc::GameActivity a;
  a.player_name = "Steve";
  a.world_name = "w";
  EXPECT_EQ(discord_rpc::apply_log_line(a, "Starting integrated minecraft server"),
            discord_rpc::PresenceChange::state);
  // Entering the new state also clears the world name set above, so a name from before cannot stay
  // beside the new state.
  EXPECT_FALSE(a.world_name);
  // The same line again finds the state already at Singleplayer and therefore reports nothing.
  EXPECT_EQ(discord_rpc::apply_log_line(a, "Starting integrated minecraft server"),
            discord_rpc::PresenceChange::none);
  EXPECT_EQ(discord_rpc::apply_log_line(a, "[CHAT] Steve has made the advancement [Stone Age]"),
            discord_rpc::PresenceChange::advancement);
  EXPECT_EQ(a.last_advancement, "Stone Age");
}

// Lines are first sifted for the phrases' anchors, 16 places at a time, then scanned once skipping ahead by
// what was read: each rule must fire wherever its phrase lies, and a phrase found before the chat marker
// must not count as the chat's. Cases marked `tail` keep their outcome with more text after them.
TEST(PresenceRules, PhrasesAreFoundWhereverTheyLie) {
  using Change = discord_rpc::PresenceChange;
  struct Case {
    const char* line;
    // The expected return value of update_presence_from_log_line for a fresh activity.
    Change change;
    // When false, the row is tried only with nothing after it. "Connecting to h, 1" is such a row,
    // because its port is the last thing on the line and added text would run into it.
    bool tail = false;
    // Null where no title is checked; the loop then skips that comparison.
    const char* title = nullptr;
  } cases[] = {
      {"Starting integrated minecraft server", Change::state, true},
      {"Stopping singleplayer server as player logged out", Change::state, true},
      {"Sound engine started", Change::state, true},
      {"Connecting to h, 1", Change::state},
      {"[CHAT] Steve has made the advancement [A]", Change::advancement, false, "A"},
      {"[CHAT] Steve has completed the challenge [A]", Change::advancement, false, "A"},
      {"[CHAT] Steve has reached the goal [A]", Change::advancement, false, "A"},
      {"[CHAT] [CHAT] Steve has reached the goal [A]", Change::advancement, false, "A"},
      {"has made the advancement [B] [CHAT] Steve has reached the goal [A]", Change::advancement, false, "A"},
      {"Steve has made the advancement [A] [CHAT] hi", Change::none, true},
      {"[CHAT] Starting integrated minecraft server", Change::none, true},
      {"[CHAT] <Steve> Connecting to h, 1", Change::none},
      {"[CHAT] <x> hi [CHAT] Steve has made the advancement [A]", Change::none},
      {"Starting integrated minecraft serve", Change::none},
      {"Sound engine starte", Change::none},
      {"Connecting to", Change::none},
      {"[CHAT]Steve has made the advancement [A]", Change::none, true},
      {"[CHAT", Change::none},
      {"", Change::none, true},
  };
  // Besides a normal log prefix this holds beginnings of the phrases, such as "Sound", "Stop",
  // "Con" and "[CH", which tempt the search to stop too early. It is 72 characters long, more than
  // four steps of 16, so the cuts below put a phrase at each position within a step.
  const std::string before = "[12:00:00] [Render thread/INFO]: Sound Stop Con has [CH Still Signing Ci";
  const std::string after = " [Server thread/INFO]: Preparing spawn area: 47%";
  for (const auto& c : cases) {
    // Both ends are included: pad 0 starts the line with the phrase itself, and pad 72 puts the
    // whole prefix before it. A row marked `tail` is tried with 0 to 48 characters after it,
    // giving 73 * 49 = 3577 lines.
    for (std::size_t pad = 0; pad <= before.size(); ++pad) {
      for (std::size_t tail = 0; tail <= (c.tail ? after.size() : 0); ++tail) {
        const std::string line = before.substr(0, pad) + c.line + after.substr(0, tail);
        // The slot is rebuilt for each line, since a state reached by an earlier line would make
        // the next one report no change.
        discord_rpc::GameActivitySlot slot;
        slot.activity = discord_rpc::GameActivity{};
        slot.activity->instance_id = "a";
        slot.activity->player_name = "Steve";
        // The sender is empty here, so the outcome is judged by the return value and the stored
        // title alone.
        EXPECT_EQ(discord_rpc::update_presence_from_log_line(slot, "a", line, {}), c.change) << line;
        if (c.title) EXPECT_EQ(slot.activity->last_advancement, c.title) << line;
      }
    }
  }
}

// The sift may err in one direction only. Answering true for a harmless line costs a closer look,
// but answering false for a line with a phrase would lose a change.
TEST(PresenceRules, OnlyLinesHoldingAPhraseMayChangeTheActivity) {
  const std::string before = "[12:00:00] [Render thread/INFO]: Sound Stop Con has [CH Still Signing Ci";
  for (std::size_t pad = 0; pad <= before.size(); ++pad) {
    // The marker alone must be enough, with no name or advancement after it, because the sift does
    // not decide whether the rest of the line fits.
    EXPECT_TRUE(discord_rpc::may_change_activity(before.substr(0, pad) + "[CHAT] ")) << pad;
    EXPECT_TRUE(discord_rpc::may_change_activity(before.substr(0, pad) + "Connecting to ")) << pad;
  }
  // Ordinary lines are passed over (some others may still be looked at closely).
  for (const char* line : {"", "[12:00:00] [Render thread/INFO]: Loaded 1284 recipes",
                           "[12:00:00] [Server thread/INFO]: Steve lost connection: Disconnected",
                           "[12:00:00] [Worker-Main-3/WARN]: Missing texture: "
                           "minecraft:block/example_block_top for model x:block"})
    EXPECT_FALSE(discord_rpc::may_change_activity(line)) << line;
}

// The steps build on each other: first a slot without an activity, then one belonging to "a" that
// gets a line from "b", then lines from "a" itself.
TEST(PresenceRules, ReaderStepOnlyTouchesItsOwnGame) {
  discord_rpc::GameActivitySlot slot;
  std::vector<discord_rpc::GameActivity> sent;
  // Stores a copy of each activity sent, so later changes in the slot do not alter what is
  // compared below.
  const discord_rpc::PresenceSender send = [&](const discord_rpc::GameActivity& a) { sent.push_back(a); };
  discord_rpc::update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  EXPECT_TRUE(sent.empty());

  slot.activity = discord_rpc::GameActivity{};
  slot.activity->instance_id = "a";
  slot.activity->player_name = "Steve";
  // The line would change the state, but it comes from "b" while the slot belongs to "a", so
  // nothing may be sent.
  discord_rpc::update_presence_from_log_line(slot, "b", "Starting integrated minecraft server", send);
  EXPECT_TRUE(sent.empty());
  discord_rpc::update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  // Repeats the line on purpose: only the first of the two changes the state, so one activity is
  // sent, not two.
  discord_rpc::update_presence_from_log_line(slot, "a", "Starting integrated minecraft server", send);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].activity_state.kind, discord_rpc::ActivityState::Kind::Singleplayer);
  EXPECT_EQ(slot.activity->activity_state.kind, discord_rpc::ActivityState::Kind::Singleplayer);
  // Without a sender the activity still follows the game.
  discord_rpc::update_presence_from_log_line(slot, "a", "Stopping singleplayer server as player logged out",
                                             {});
  EXPECT_EQ(slot.activity->activity_state.kind, discord_rpc::ActivityState::Kind::MainMenu);
}

}  // namespace
}  // namespace tolvar::launch
