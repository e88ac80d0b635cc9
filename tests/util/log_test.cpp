/*
 * Checks how log::scrub masks credentials inside a line and how the log file is rotated. The file
 * settings belong to the log namespace and not to an object, so the second test opens the file,
 * writes, closes it and only then reads the results.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "util/fs.hpp"

namespace tolvar {
namespace {

TEST(Log, ScrubMasksSecretsAndKeepsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the value is replaced: the text after the next quote or & survives. The last two rows
  // guard against masking too much, such as a plain key=1 in a URL.
  const Case cases[] = {
      {"Authorization: Bearer eyJ0eXAi.abc-def", "Authorization: Bearer ***"},
      {R"({"access_token":"abc123","expires_in":86400})", R"({"access_token":"***","expires_in":86400})"},
      {"POST /token body refresh_token=M.R3_x&client_id=00000",
       "POST /token body refresh_token=***&client_id=00000"},
      {"x-api-key: $2a$10$secret", "x-api-key: ***"},
      {"GET http://127.0.0.1:1/v1/mods?key=1 failed", "GET http://127.0.0.1:1/v1/mods?key=1 failed"},
      {"download of client.jar failed: 404 Not Found", "download of client.jar failed: 404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::scrub(c.in), c.out) << c.in;
}

TEST(Log, FileRotatesPastItsLimitAndKeepsOneOldFile) {
  test::TempDir dir;
  const auto file = dir / "logs" / "launcher.log";
  log::set_file(file, 200);
  // Twelve messages of 31 or 32 characters, each with its level and tag, exceed 400 bytes, so two
  // files of 200 cannot hold them all and the oldest lines are dropped.
  for (int i = 0; i < 12; ++i) log::warn("test", "line number " + std::to_string(i) + " with some padding");
  log::close_file();
  const std::string current = fs::read_file(file);
  const std::string old = fs::read_file(file.string() + ".1");
  EXPECT_LE(current.size(), 200u);
  EXPECT_LE(old.size(), 200u);
  EXPECT_NE(current.find("line number 11 "), std::string::npos);
  EXPECT_NE(current.find("WARN [test]"), std::string::npos);
  EXPECT_EQ(old.find("line number 11 "), std::string::npos);
}

}  // namespace
}  // namespace tolvar
