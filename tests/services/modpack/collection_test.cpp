/*
 * Checks the fetching of a Modrinth collection, from the text a user enters to the preview. The
 * text is reduced to a path segment, the collection is requested with retries, and one further
 * request turns its project ids into names and icons. A fake server plays scripted statuses, and
 * the client's wait callback records each pause instead of sleeping, so the tests can compare the
 * retry schedule exactly.
 */
#include "services/modpack/collection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/http_profiles.hpp"
#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar::modpack {
namespace {

using std::chrono::milliseconds;
using test::command_error_of;
using test::FakeHttpServer;

// A collection link gives the part after /collection/, cut at the next slash, question mark or
// hash, and may come out empty. Other text is trimmed, including the wide space U+3000, and
// percent-encoded by UTF-8 byte, so é becomes %C3%A9. A link to another page is treated as such
// text and encoded whole.
TEST(CollectionIdTest, TextToPathSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://modrinth.com/collection/AbC123", "AbC123"},
      {"https://modrinth.com/collection/AbC123/", "AbC123"},
      {"https://modrinth.com/collection/AbC123?tab=mods", "AbC123"},
      {"https://modrinth.com/collection/AbC123#top", "AbC123"},
      {" \t AbC123\u3000\n", "AbC123"},
      {"https://modrinth.com/user/someone", "https%3A%2F%2Fmodrinth.com%2Fuser%2Fsomeone"},
      {"https://modrinth.com/collection/", ""},
      {"my list", "my%20list"},
      {"caf\u00e9", "caf%C3%A9"},
      {"a-b.c_d~e", "a-b.c_d~e"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(collection_path_id(text), id) << text;
}

// The icon is a string even when empty, which lets the preview test tell an empty icon from a
// missing one.
std::string project_json(const std::string& id, const std::string& name, const std::string& icon) {
  Json p = {{"id", id},       {"slug", id},     {"title", name},   {"description", ""},
            {"downloads", 0}, {"followers", 0}, {"icon_url", icon}};
  return p.dump();
}

struct CollectionFetch : ::testing::Test {
  CollectionFetch()
      : provider(dir.path(),
                 providers::ModrinthClient(HttpClient(modrinth_http_profile()), fake.base(),
                                           [this](milliseconds wait, std::stop_token) {
                                             // Notes the pause and returns at once, so waits of
                                             // seconds cost no time. Returning true lets the next
                                             // try go ahead.
                                             std::lock_guard lock(mutex);
                                             waits.push_back(wait);
                                             return true;
                                           }),
                 [this] { return online.load(); }) {
    // Knows P1 and P2 whatever ids the query asks for, and so leaves "gone" without a name.
    fake.on("GET", "/v2/projects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[" + project_json("P1", "Sodium", "https://img/p1.png") + "," +
                          project_json("P2", "Lithium", "") + "]",
                      "application/json");
    });
  }
  // Answers the collection with the scripted statuses first, then `body`.
  void script(std::vector<std::pair<int, std::string>> statuses, std::string body) {
    // The count sits behind a shared pointer because an atomic can't be copied and the handler
    // must be; copies of the handler then share one count. A new call to script() starts again
    // from zero.
    fake.on("GET", "/v3/collection/C1",
            [statuses, body, n = std::make_shared<std::atomic<std::size_t>>(0)](const httplib::Request&,
                                                                                httplib::Response& res) {
              const std::size_t i = (*n)++;
              // With two scripted statuses, requests 0 and 1 get those and request 2 onwards gets
              // the body.
              if (i < statuses.size()) {
                res.status = statuses[i].first;
                // An empty second member means that the reply has no Retry-After header at all.
                if (!statuses[i].second.empty()) res.set_header("Retry-After", statuses[i].second);
                return;
              }
              res.set_content(body, "application/json");
            });
  }
  std::vector<milliseconds> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }

  FakeHttpServer fake;
  test::TempDir dir;
  std::atomic<bool> online{true};
  std::mutex mutex;
  std::vector<milliseconds> waits;
  // Declared after the server, folder, flag, mutex and list, because its constructor arguments and
  // callbacks use them. It is also destroyed before them, so no callback outlives what it refers
  // to.
  providers::ModrinthProvider provider;
  // P1 comes twice and "gone" is unknown to the projects reply, so this one body covers repeats
  // and missing names.
  const std::string good = R"({"id":"C1","name":"Perf","description":null,"icon_url":"x","user":"u",
                               "projects":["P1","P2","P1","gone"]})";
};

TEST_F(CollectionFetch, PreviewNamesItemsFromOneProjectsRequest) {
  script({}, good);
  const CollectionPreview preview = fetch_collection(provider, "https://modrinth.com/collection/C1?x");
  // Items keep the collection's order and its repeats. P2 keeps its empty icon, while "gone" falls
  // back to its id and a null icon.
  EXPECT_EQ(json::dump_compact(serialize_collection_preview(preview)),
            R"({"id":"C1","name":"Perf","description":null,"items":[)"
            R"({"project_id":"P1","name":"Sodium","icon_url":"https://img/p1.png"},)"
            R"({"project_id":"P2","name":"Lithium","icon_url":""},)"
            R"({"project_id":"P1","name":"Sodium","icon_url":"https://img/p1.png"},)"
            R"({"project_id":"gone","name":"gone","icon_url":null}]})");
  // A single request serves the whole list, not one for each project.
  EXPECT_EQ(fake.count("/v2/projects"), 1U);
  EXPECT_EQ(fake.count("/v3/collection/C1"), 1U);
}

TEST_F(CollectionFetch, ProjectsFailureLeavesIdsAsNames) {
  script({}, good);
  // Losing the names is not fatal: the preview still lists the four items, with their ids in place
  // of titles.
  fake.serve_status("/v2/projects", 400);
  const CollectionPreview preview = fetch_collection(provider, "C1");
  ASSERT_EQ(preview.items.size(), 4U);
  for (const auto& item : preview.items) {
    EXPECT_EQ(item.name, item.project_id);
    EXPECT_FALSE(item.icon_url);
  }
}

TEST_F(CollectionFetch, NoProjectsKeyGivesNoItems) {
  // A missing "projects" key is read as an empty list, but a missing "name" is refused in the
  // failure table below.
  script({}, R"({"id":"C1","name":"Empty"})");
  const CollectionPreview preview = fetch_collection(provider, "C1");
  EXPECT_TRUE(preview.items.empty());
  EXPECT_FALSE(preview.description);
}

TEST_F(CollectionFetch, RetriesFollowTheStatusRules) {
  // Both "0" and "+0" are read as zero seconds, so two waits of zero are recorded before the third
  // request succeeds.
  script({{429, "0"}, {429, "+0"}}, good);
  EXPECT_EQ(fetch_collection(provider, "C1").name, "Perf");
  EXPECT_EQ(recorded_waits(), (std::vector<milliseconds>{milliseconds(0), milliseconds(0)}));

  waits.clear();
  // Server errors wait by a schedule of their own, 400 ms and then twice that.
  script({{500, ""}, {503, ""}}, good);
  EXPECT_EQ(fetch_collection(provider, "C1").name, "Perf");
  EXPECT_EQ(recorded_waits(), (std::vector<milliseconds>{milliseconds(400), milliseconds(800)}));
}

TEST_F(CollectionFetch, FailuresAnswerTheirErrors) {
  const std::string url = fake.url("/v3/collection/C1");
  struct Case {
    std::vector<std::pair<int, std::string>> statuses;
    std::string body;
    std::string message;
    std::string technical;
    bool retryable;
    std::vector<milliseconds> waits;
  };
  // A 429 with a missing or unreadable Retry-After waits 2 seconds, and the third 429 ends the
  // fetch, so its "1" is not waited for. A Retry-After of 61 ends it at the first reply. After
  // repeated server errors the last status is the one reported, hence 500 after two 502s. The 404,
  // the 418 and the unreadable body are not retried.
  const std::vector<Case> cases = {
      {{{429, ""}, {429, "x"}, {429, "1"}},
       good,
       "Modrinth is rate-limiting requests right now.",
       "429 from " + url,
       true,
       {std::chrono::seconds(2), std::chrono::seconds(2)}},
      {{{429, "61"}}, good, "Modrinth is rate-limiting requests right now.", "429 from " + url, true, {}},
      {{{502, ""}, {502, ""}, {500, ""}},
       good,
       "Modrinth is temporarily unavailable.",
       "500 Internal Server Error from " + url,
       true,
       {milliseconds(400), milliseconds(800)}},
      {{{404, ""}},
       good,
       "This Modrinth resource could not be found.",
       "404: This Modrinth resource",
       false,
       {}},
      {{{418, ""}},
       good,
       "Modrinth returned an unexpected response.",
       "418 I'm a teapot from " + url,
       false,
       {}},
      {{},
       R"({"id":"C1","projects":[]})",
       "Received unexpected data from Modrinth.",
       "failed to parse " + url + ": missing field `name`",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.statuses.size()));
    // The provider is shared by the rows, so pauses from the row before would otherwise count in
    // this one.
    waits.clear();
    script(c.statuses, c.body);
    const CommandError e = command_error_of([&] { fetch_collection(provider, "C1"); });
    EXPECT_EQ(e.message, c.message);
    // Only the start is compared, as a parse error may add more detail after the expected text.
    EXPECT_EQ(e.technical.substr(0, c.technical.size()), c.technical);
    EXPECT_EQ(e.retryable, c.retryable);
    EXPECT_EQ(recorded_waits(), c.waits);
  }
}

TEST_F(CollectionFetch, OfflineSendsNothing) {
  // The provider asks this flag through its callback, and the zero count below shows that it does
  // so before sending anything.
  online = false;
  const CommandError e = command_error_of([&] { fetch_collection(provider, "C1"); });
  EXPECT_EQ(e.message, "You're offline. Connect to the internet to use this feature.");
  EXPECT_EQ(e.technical, "network request attempted while offline");
  EXPECT_EQ(fake.total_requests(), 0U);
}

}  // namespace
}  // namespace tolvar::modpack
