// Player-head pictures for the pages: only the two path forms are fetched, the answer must be a PNG, and the
// kept copy answers offline and after a failed fetch.
#include "services/skins/player_heads.hpp"

#include <gtest/gtest.h>

#include "support/command_errors.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "support/skin_png.hpp"
#include "util/base64.hpp"

namespace tolvar {
namespace {

using skins::player_head_data_url;

TEST(PlayerHeads, OnlyTheSkinAndAvatarFormsAreAsked) {
  test::FakeHttpServer server;
  test::TempDir cache;
  for (const char* path : {"/skin/MHF_Steve", "/skin/a", "/avatar/069a79f444e94726a5befca90e38aaf5/64",
                           "/avatar/069a79f4-44e9-4726-a5be-fca90e38aaf5/8", "/avatar/ab/512"})
    EXPECT_TRUE(skins::is_player_head_path(path)) << path;
  const char* refused[] = {"",
                           "/skin/",
                           "/skin/../../etc/passwd",
                           "/skin/Steve?x=1",
                           "/skin/"
                           "abcdefghijabcdefghijabcdefghijabc",
                           "/avatar/xyz/64",
                           "/avatar/ab/7",
                           "/avatar/ab/513",
                           "/avatar/ab/64/extra",
                           "/avatar/ab",
                           "//evil.test/skin/x",
                           "@evil.test/skin/x"};
  for (const char* path : refused) {
    EXPECT_FALSE(skins::is_player_head_path(path)) << path;
    const CommandError e =
        test::command_error_of([&] { player_head_data_url(server.base(), path, cache.path(), true); });
    EXPECT_EQ(e.kind, ErrorKind::invalid_input) << path;
  }
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST(PlayerHeads, FetchedOnlineKeptForOfflineAndForFailures) {
  test::FakeHttpServer server;
  test::TempDir cache;
  const std::string png = test::make_png(64, 64, 3);
  server.serve("/skin/MHF_Steve", png, "image/png");

  const std::string url = player_head_data_url(server.base(), "/skin/MHF_Steve", cache.path(), true);
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  EXPECT_EQ(base64_decode_strict(url.substr(22)), png);
  EXPECT_EQ(server.count("/skin/MHF_Steve"), 1u);

  // Offline: the kept copy, without a request; an unknown picture is the offline error.
  EXPECT_EQ(player_head_data_url(server.base(), "/skin/MHF_Steve", cache.path(), false), url);
  EXPECT_EQ(server.total_requests(), 1u);
  EXPECT_EQ(test::command_error_of([&] {
              player_head_data_url(server.base(), "/skin/MHF_Alex", cache.path(), false);
            }).kind,
            ErrorKind::offline);

  // A failed fetch falls back to the kept copy; with none, the failure itself.
  server.serve_status("/skin/MHF_Steve", 500);
  EXPECT_EQ(player_head_data_url(server.base(), "/skin/MHF_Steve", cache.path(), true), url);
  server.serve_status("/skin/MHF_Alex", 404);
  const CommandError missing = test::command_error_of(
      [&] { player_head_data_url(server.base(), "/skin/MHF_Alex", cache.path(), true); });
  EXPECT_EQ(missing.kind, ErrorKind::http_status);
  EXPECT_EQ(missing.http_status, 404);

  // Something that is not a PNG picture is not shown, nor kept.
  server.serve("/skin/Page", "<html>not a picture</html>", "text/html");
  EXPECT_EQ(test::command_error_of([&] {
              player_head_data_url(server.base(), "/skin/Page", cache.path(), true);
            }).kind,
            ErrorKind::parse);
  EXPECT_EQ(test::command_error_of([&] {
              player_head_data_url(server.base(), "/skin/Page", cache.path(), false);
            }).kind,
            ErrorKind::offline);

  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(
      test::command_error_of([&] { player_head_data_url(dead, "/avatar/ab/64", cache.path(), true); }).kind,
      ErrorKind::network);
}

}  // namespace
}  // namespace tolvar
