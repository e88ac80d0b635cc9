/*
 * Tests how a command name and JSON arguments become one answer envelope, on the pool or on the
 * calling thread. The fixture's invoke waits on a promise that the callback fulfils, so most tests
 * read an asynchronous call like a plain function. A counter in the test table goes up only after
 * a command has read its arguments, which shows that a refused call did no work. The later tests
 * check threads and overlap.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"
#include "util/thread_pool.hpp"

namespace tolvar {
namespace {

// A small table standing in for the real one: the dispatcher's rules do not depend on which commands exist.
CommandTable make_test_table(std::atomic<int>* side_effects) {
  CommandTable t;
  t.add("get_settings", [](CommandContext&, const Args&) { return Json{{"b", 1}, {"a", 2}}; });
  // The arguments are read in this order, and the first bad one throws, which decides the error
  // reported. The counter is reached through a captured pointer, so it must outlive the table.
  t.add("set_memory", [side_effects](CommandContext&, const Args& args) {
    auto id = args.required<std::string>("instanceId");
    auto mb = args.required<std::uint32_t>("memoryMb");
    auto note = args.optional<std::string>("note");
    ++*side_effects;
    return Json{{"id", id}, {"mb", mb}, {"note", note ? Json(*note) : Json(nullptr)}};
  });
  t.add("choose_mode", [](CommandContext&, const Args& args) {
    return Json(args.required_with("mode", [](const Json& v) {
      return read_enum(v, {"online", "offline"});
    }));
  });
  t.add("no_result", [](CommandContext&, const Args&) { return Json(nullptr); });
  t.add("fails", [](CommandContext&, const Args&) -> Json { throw not_found_error("This instance"); });
  t.add("fails_io", [](CommandContext&, const Args&) -> Json {
    throw std::filesystem::filesystem_error("open", std::error_code(EACCES, std::system_category()));
  });
  return t;
}

// Member order matters: the table captures the address of the counter, and the dispatcher is built
// from the table and the state, so each must be declared before its user.
struct DispatcherFixture : ::testing::Test {
  std::atomic<int> side_effects{0};
  CommandTable table = make_test_table(&side_effects);
  test::TempDir dir;
  AppState state;
  Dispatcher dispatcher{table, &state, ThreadPool::shared()};

  // Answers the envelope text, or nullopt when the dispatcher did not know the name.
  std::optional<std::string> invoke(const std::string& name, Json args = Json::object()) {
    // A promise cannot be copied, so the callback shares ownership of it; that keeps the callback
    // copyable and the promise alive until the answer is set.
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto future = promise->get_future();
    Call call{name, std::move(args), [promise](CallAnswer a) { promise->set_value(std::move(a)); }};
    // An unknown name returns before the future is waited on, since that wait would have no answer
    // to end it.
    if (!dispatcher.dispatch_command(std::move(call))) return std::nullopt;
    return envelope(future.get());
  }
};

TEST_F(DispatcherFixture, ExactNamesOnly) {
  for (std::string name :
       {"GET_SETTINGS", " get_settings", "get_settings ", "get_setting", "get_settingss", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(invoke(name).has_value());
  }
  EXPECT_EQ(Dispatcher::not_found_rejection("get_setting"), "Command get_setting not found");
  // "b" stays ahead of "a", so the envelope keeps the order in which the command wrote its keys.
  EXPECT_EQ(*invoke("get_settings"), R"({"ok":true,"value":{"b":1,"a":2}})");
}

TEST_F(DispatcherFixture, ArgumentRules) {
  struct Row {
    const char* what;
    Json args;
    std::string expected;
  };
  // In the second row `memoryMb` is missing as well, but only `instanceId` is reported. -1 is an
  // integer outside the range and gives "invalid value", while "4" and 2.0 have the wrong type;
  // 2.0 is refused although it is a whole number. The texts are compared in full, so any change of
  // wording fails here.
  const std::vector<Row> rows = {
      {"missing first", Json{{"memoryMb", 4}},
       R"({"ok":false,"error":"invalid args `instanceId` for command `set_memory`: command set_memory missing required key instanceId"})"},
      {"first failing decides", Json{{"instanceId", 5}},
       R"({"ok":false,"error":"invalid args `instanceId` for command `set_memory`: invalid type: integer `5`, expected a string"})"},
      {"wrong type", Json{{"instanceId", "x"}, {"memoryMb", "4"}},
       R"({"ok":false,"error":"invalid args `memoryMb` for command `set_memory`: invalid type: string \"4\", expected u32"})"},
      {"out of range", Json{{"instanceId", "x"}, {"memoryMb", -1}},
       R"({"ok":false,"error":"invalid args `memoryMb` for command `set_memory`: invalid value: integer `-1`, expected u32"})"},
      {"float for integer", Json{{"instanceId", "x"}, {"memoryMb", 2.0}},
       R"({"ok":false,"error":"invalid args `memoryMb` for command `set_memory`: invalid type: floating point `2.0`, expected u32"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(*invoke("set_memory", row.args), row.expected);
  }
  EXPECT_EQ(side_effects.load(), 0);  // no body ran

  // Null and missing optional are the same; extra keys are ignored.
  EXPECT_EQ(
      *invoke("set_memory", Json{{"instanceId", "x"}, {"memoryMb", 4}, {"note", nullptr}, {"extra", true}}),
      *invoke("set_memory", Json{{"instanceId", "x"}, {"memoryMb", 4}}));
  // Exactly the two accepted calls above have counted; the refused rows added nothing.
  EXPECT_EQ(side_effects.load(), 2);
  EXPECT_EQ(
      *invoke("choose_mode", Json{{"mode", "sideways"}}),
      R"({"ok":false,"error":"invalid args `mode` for command `choose_mode`: unknown variant `sideways`, expected one of `online` or `offline`"})");
}

TEST_F(DispatcherFixture, AnswersNullAndErrors) {
  EXPECT_EQ(*invoke("no_result", Json{{"anything", 1}}), R"({"ok":true,"value":null})");
  // The one name given to the error appears twice, inside the readable message and after the 404
  // in the technical text.
  EXPECT_EQ(
      *invoke("fails"),
      R"({"ok":false,"error":{"message":"This instance could not be found.","retryable":false,"technical":"404: This instance"}})");
  auto io = json::parse_strict(*invoke("fails_io"));
  EXPECT_EQ(io["error"]["message"], "A file operation failed.");
}

TEST_F(DispatcherFixture, ConcurrentCallsOfOneCommandBothAnswer) {
  std::vector<std::future<std::optional<std::string>>> calls;
  for (int i = 0; i < 16; ++i) {
    // The async policy forces a thread per call; the default could defer them and run one at a
    // time inside get(). Each thread blocks on its own future while the pool does the work.
    calls.push_back(std::async(std::launch::async, [this, i] {
      return invoke("set_memory", Json{{"instanceId", std::to_string(i)}, {"memoryMb", i}});
    }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get().has_value());
  // The counter is atomic, so overlapping bodies lose no increment and all 16 show.
  EXPECT_EQ(side_effects.load(), 16);
}

// A host thread that waits for the answer anyway runs the body itself and gets the pool's answer.
TEST_F(DispatcherFixture, AnswersOnTheCallingThreadAsThePoolDoes) {
  // Covers a result, refused arguments and both kinds of exception, since errors too must be
  // turned into the same envelope on either path.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_settings", Json::object()},
      {"set_memory", Json{{"memoryMb", 4}}},
      {"set_memory", Json{{"instanceId", "x"}, {"memoryMb", 4}}},
      {"fails", Json::object()},
      {"fails_io", Json::object()},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name + " " + args.dump());
    const auto here = dispatcher.answer_here(name, args);
    ASSERT_TRUE(here.has_value());
    // Each command runs twice, first here and then through the pool, and the two texts must match.
    EXPECT_EQ(envelope(*here), *invoke(name, args));
  }
  EXPECT_FALSE(dispatcher.answer_here("get_setting", Json::object()).has_value());

  // Written by the body and read after answer_here returns; a body moved to a worker would leave a
  // different id.
  std::thread::id ran_on;
  CommandTable t;
  t.add("where", [&](CommandContext&, const Args&) {
    ran_on = std::this_thread::get_id();
    return Json(nullptr);
  });
  Dispatcher here{t, &state, ThreadPool::shared()};
  ASSERT_TRUE(here.answer_here("where", Json::object()).has_value());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Page calls sent back to back each run at once: a quick command answers while a slow one still runs.
TEST(Dispatcher, QuickCallAnswersWhileASlowOneRuns) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied along with the command body; the plain one could only be moved.
  auto released = release->get_future().share();
  CommandTable t;
  t.add("slow", [released](CommandContext&, const Args&) {
    // The limit lets the slow body end even when the test stops early and never releases it. It is
    // longer than the 5 seconds the quick answer gets, so a dispatcher that ran calls one after
    // another would fail the test instead of just being late.
    released.wait_for(std::chrono::seconds(10));
    return Json("slow");
  });
  t.add("quick", [](CommandContext&, const Args&) { return Json("quick"); });
  AppState state;
  Dispatcher dispatcher{t, &state, ThreadPool::shared()};
  // Leave an idle worker in the pool, as after earlier calls.
  std::promise<void> warmed;
  ASSERT_TRUE(
      dispatcher.dispatch_command(Call{"quick", Json::object(), [&](CallAnswer) { warmed.set_value(); }}));
  warmed.get_future().wait();
  // The callback fires while the worker is still inside the call, so this pause gives it time to
  // become idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::promise<CallAnswer> slow, quick;
  ASSERT_TRUE(
      dispatcher.dispatch_command(Call{"slow", Json::object(), [&](CallAnswer a) { slow.set_value(a); }}));
  ASSERT_TRUE(
      dispatcher.dispatch_command(Call{"quick", Json::object(), [&](CallAnswer a) { quick.set_value(a); }}));
  auto quick_answer = quick.get_future();
  // The slow call has not been released yet, so an answer now proves that the two overlapped.
  ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(quick_answer.get().json, "\"quick\"");
  release->set_value();
  // Waiting for the slow answer also keeps the local promise alive until its callback has used it.
  EXPECT_EQ(slow.get_future().get().json, "\"slow\"");
}

// Checks the real table, not the small one above, whose "fails" would be too short at 5
// characters.
TEST(CommandTable, RealTableNamesAreWellFormed) {
  for (const auto& name : command_table().names()) {
    SCOPED_TRACE(name);
    EXPECT_GE(name.size(), 6u);
    EXPECT_LE(name.size(), 31u);
    for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9'));
  }
}

}  // namespace
}  // namespace tolvar
