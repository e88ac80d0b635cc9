/*
 * Tests which command lines count as a deep link, how a link given at launch differs from one
 * handed over later, and in what order the event bus delivers. A recorder takes the place of the
 * pages, so emitted events can be compared by name and payload. A launch link is only stored for
 * current(), while a handed-over link is stored and emitted too.
 */
#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include "app/event_bus.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(DeepLinks, SingleLinkArgumentRule) {
  struct Case {
    std::vector<std::string> argv;
    bool link;
  };
  const std::string join = "tolvar://join?server=play.example.net:25565&mc=1.20.1&loader=fabric";
  // The link must be the only argument after the program name. Its scheme matches in either case
  // and needs no slashes, but must match whole, so "tolvarx" fails; a space or line break inside
  // the link also refuses it.
  const Case cases[] = {
      {{"/usr/bin/tolvar", join}, true},
      {{"/usr/bin/tolvar", "TOLVAR://join?server=a&mc=1&loader=vanilla"}, true},
      {{"/usr/bin/tolvar", "tolvar:join"}, true},
      {{"/usr/bin/tolvar"}, false},
      {{"/usr/bin/tolvar", join, "--extra"}, false},
      {{"/usr/bin/tolvar", "https://example.com/"}, false},
      {{"/usr/bin/tolvar", "tolvarx://join"}, false},
      {{"/usr/bin/tolvar", "/home/user/world.zip"}, false},
      {{"/usr/bin/tolvar", "tolvar://join?server=a b"}, false},
      {{"/usr/bin/tolvar", "tolvar://join\n"}, false},
      {{"/usr/bin/tolvar", "1tolvar://join"}, false},
      {{"/usr/bin/tolvar", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(single_link_argument(c.argv).has_value(), c.link) << c.argv.back();
  }
}

TEST(DeepLinks, StartupLinkIsCurrentWithoutAnEvent) {
  DeepLinks links({"/usr/bin/tolvar", "tolvar://join?server=a&mc=1.20.1&loader=vanilla"});
  EXPECT_EQ(links.current(), std::vector<std::string>{"tolvar://join?server=a&mc=1.20.1&loader=vanilla"});
  // Two arguments are refused even before their content matters, and current() is then empty.
  EXPECT_TRUE(DeepLinks({"/usr/bin/tolvar", "a", "b"}).current().empty());
}

TEST(DeepLinks, HandOverEmitsTheOneLinkAndPassesOverAnythingElse) {
  auto recorder = std::make_shared<test::EventRecorder>();
  DeepLinks links({"/usr/bin/tolvar"});
  // No argument, one too many, and a foreign scheme: none of the three may leave an event behind.
  links.on_hand_over({"/usr/bin/tolvar"}, *recorder);
  links.on_hand_over({"/usr/bin/tolvar", "tolvar://join?server=a", "x"}, *recorder);
  links.on_hand_over({"/usr/bin/tolvar", "mailto:someone@example.com"}, *recorder);
  EXPECT_TRUE(recorder->events().empty());

  links.on_hand_over({"/opt/tolvar/tolvar", "tolvar://join?server=b&mc=1.21&loader=fabric"}, *recorder);
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  // The payload is an array even for a single link, the same shape that current() returns.
  EXPECT_EQ(events[0].payload, Json::array({"tolvar://join?server=b&mc=1.21&loader=fabric"}));
  EXPECT_EQ(links.current(), std::vector<std::string>{"tolvar://join?server=b&mc=1.21&loader=fabric"});
}

TEST(EventBus, ListenersRunOnTheEmittingThreadAfterThePagesAndMayEmit) {
  auto pages = std::make_shared<test::EventRecorder>();
  EventBus bus(pages);
  // Emitting "a" runs the first listener, whose nested emit of "b" finishes before it returns;
  // only then does "second" run. A bus that queued nested events would put "b" last.
  std::vector<std::string> order;
  bus.listen("a", [&](const Json& payload) {
    order.push_back("first " + payload.dump());
    bus.emit("b", Json(2));
  });
  bus.listen("a", [&](const Json&) { order.push_back("second"); });
  bus.listen("b", [&](const Json&) { order.push_back("b"); });
  bus.emit("a", Json(1));
  EXPECT_EQ(order, (std::vector<std::string>{"first 1", "b", "second"}));
  const auto seen = pages->events();
  ASSERT_EQ(seen.size(), 2u);
  // The pages see "a" before "b" only because they are served before the listeners; served
  // afterwards, they would get the nested "b" first.
  EXPECT_EQ(seen[0].name, "a");
  EXPECT_EQ(seen[1].name, "b");
}

}  // namespace
}  // namespace tolvar
