// The Modrinth provider's uncached reads: several projects at once and the lookup by file hash, with their
// offline gate, against a loopback fake.
#include "services/providers/modrinth/modrinth_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/http_profiles.hpp"
#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace tolvar::providers {
namespace {

using test::command_error_of;
using test::FakeHttpServer;

// The id is pasted in without escaping, so it must not contain quotes or backslashes.
std::string raw_project(const std::string& id) {
  return R"({"id":")" + id + R"(","slug":"s","title":"T","description":"d","downloads":0,"followers":0})";
}

// The file hash is a1 whatever the id, so it does not tell versions apart; the tests do that by
// id.
std::string raw_version(const std::string& id) {
  return R"({"id":")" + id +
         R"(","project_id":"p","name":"n","version_number":"1","version_type":"release",)"
         R"("downloads":0,"date_published":"2024","files":[{"hashes":{"sha1":"a1"},"url":"u","filename":"f",)"
         R"("primary":true,"size":1}]})";
}

struct ModrinthProviderReads : ::testing::Test {
  // `provider` has to stay the last member: its initializer uses the address of `fake` and the
  // path of `dir`. The callback reads `online` when it is asked, so a test can go offline without
  // building a new provider.
  ModrinthProviderReads()
      : provider(dir.path(), ModrinthClient(HttpClient(modrinth_http_profile()), fake.base()),
                 [this] { return online.load(); }) {}
  FakeHttpServer fake;
  test::TempDir dir;
  std::atomic<bool> online{true};
  ModrinthProvider provider;
};

TEST_F(ModrinthProviderReads, ProjectsInOneRequestPerHundredIds) {
  // The fake answers the ids it was asked for, in reverse order, leaving out "missing".
  fake.on("GET", "/v2/projects", [](const httplib::Request& req, httplib::Response& res) {
    // The ids travel as a JSON array inside one query parameter, which httplib has already
    // percent-decoded here.
    const Json ids = json::parse_strict(req.get_param_value("ids"));
    Json body = Json::array();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (*it == "missing") continue;
      Json project = json::parse_strict(raw_project("x"));
      // Set through Json and not through raw_project, so that the quote in `de"f` is escaped
      // properly.
      project["id"] = *it;
      body.push_back(project);
    }
    res.set_content(body.dump(), "application/json");
  });
  // With no ids there is nothing to ask, so no request is sent.
  EXPECT_TRUE(provider.get_projects(std::vector<std::string>{}).empty());
  EXPECT_EQ(fake.total_requests(), 0u);

  const auto two = provider.get_projects(std::vector<std::string>{"abc", "de\"f", "missing"});
  ASSERT_EQ(two.size(), 2u);
  // The order is that of the answer, not of the ids asked for, and an id the service leaves out is
  // simply absent.
  EXPECT_EQ(two[0].id, "de\"f");
  // The inner quote is escaped twice: JSON turns it into a backslash and a quote, and the query
  // then writes these as %5C%22.
  EXPECT_EQ(fake.requests().at(0).target,
            "/v2/projects?ids=%5B%22abc%22%2C%22de%5C%22f%22%2C%22missing%22%5D");

  std::vector<std::string> many;
  // 150 ids split into requests of 100 and 50. The fake reverses each, so the result runs from
  // id99 to id0 and then from id149 to id100, which puts id149 at index 100.
  for (int i = 0; i < 150; ++i) many.push_back("id" + std::to_string(i));
  fake.clear_log();
  const auto projects = provider.get_projects(many);
  ASSERT_EQ(projects.size(), 150u);
  EXPECT_EQ(projects.front().id, "id99");  // the first request's answer comes first
  EXPECT_EQ(projects[100].id, "id149");
  EXPECT_EQ(fake.total_requests(), 2u);

  // Valid JSON, but an object where a list is expected.
  fake.serve("/v2/projects", R"({"hits":[]})", "application/json");
  EXPECT_EQ(command_error_of([&] { provider.get_projects(many); }).message,
            "Received unexpected data from Modrinth.");

  online = false;
  fake.clear_log();
  // The empty list is refused too: the offline gate comes before the shortcut for no ids.
  for (const auto& ids : {std::vector<std::string>{}, many}) {
    const CommandError e = command_error_of([&] { provider.get_projects(ids); });
    EXPECT_EQ(e.message, "You're offline. Connect to the internet to use this feature.");
    EXPECT_EQ(e.kind, ErrorKind::offline);
  }
  EXPECT_EQ(fake.total_requests(), 0u);
  EXPECT_EQ(provider.provider_name(), "modrinth");
  EXPECT_TRUE(provider.is_configured());
}

TEST_F(ModrinthProviderReads, VersionsByHash) {
  // Answers with b2 twice and without c3, whatever was asked.
  fake.on("POST", "/v2/version_files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"a1":)" + raw_version("v1") + R"(,"b2":)" + raw_version("v2") + R"(,"b2":)" +
                        raw_version("v3") + "}",
                    "application/json");
  });
  const auto found = provider.fetch_versions_by_hashes(std::vector<std::string>{"a1", "b2", "c3", "a1"});
  // c3 has no entry in the result; an unknown hash is not an error.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("a1").id, "v1");
  EXPECT_EQ(found.at("b2").id, "v3");  // a repeated member keeps the later version
  EXPECT_EQ(found.at("a1").files.at(0).sha1, "a1");
  // The answer names no project type, so mod is what the provider fills in.
  EXPECT_EQ(found.at("a1").project_type, content::ProjectType::mod);
  const auto sent = fake.requests().at(0);
  // Hashes are sent as given, with the second a1 still in place.
  EXPECT_EQ(sent.body, R"({"hashes":["a1","b2","c3","a1"],"algorithm":"sha1"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  EXPECT_TRUE(provider.fetch_versions_by_hashes(std::vector<std::string>{}).empty());
  EXPECT_EQ(fake.total_requests(), 1u);

  // An empty object means no matches, whereas an empty list is the wrong shape. As this is a POST,
  // 404 gets the general message, and 503 is not repeated, which the request count of 1 below
  // confirms.
  for (const auto& [status, body, message] : std::vector<std::tuple<int, std::string, std::string>>{
           {200, "{}", ""},
           {200, "[]", "Received unexpected data from Modrinth."},
           {200, R"({"a1":{"id":"v"}})", "Received unexpected data from Modrinth."},
           {404, "", "Modrinth returned an unexpected response."},
           {503, "", "Modrinth returned an unexpected response."}}) {
    SCOPED_TRACE(status);
    // Status and body are copied into the handler, which outlives this pass of the loop.
    fake.on("POST", "/v2/version_files", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    fake.clear_log();
    // Stays empty when nothing is thrown, matching the empty message of the first row.
    std::string got;
    try {
      EXPECT_TRUE(provider.fetch_versions_by_hashes(std::vector<std::string>{"a1"}).empty());
    } catch (const CommandError& e) {
      got = e.message;
    }
    EXPECT_EQ(got, message);
    EXPECT_EQ(fake.total_requests(), 1u);
  }

  online = false;
  // As with projects, an empty list does not get past the offline gate.
  EXPECT_EQ(command_error_of([&] { provider.fetch_versions_by_hashes(std::vector<std::string>{}); }).kind,
            ErrorKind::offline);
}

}  // namespace
}  // namespace tolvar::providers
