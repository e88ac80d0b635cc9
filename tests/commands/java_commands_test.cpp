#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(JavaCommands, DetectAndValidateTheMachineJava) {
  test::TestApp app;
  auto detected = app.call("detect_java");
  ASSERT_TRUE(detected["ok"].get<bool>()) << detected.dump();
  const Json& list = detected["value"];
  ASSERT_TRUE(list.is_array());
  const std::string jdk17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!std::filesystem::exists(jdk17)) GTEST_SKIP() << "no JDK 17 package";
  const Json* entry = nullptr;
  for (const auto& item : list) {
    if (item["path"] == jdk17) entry = &item;
  }
  ASSERT_NE(entry, nullptr) << list.dump();
  EXPECT_EQ(json::dump_compact(*entry).rfind(R"({"path":")", 0), 0u);
  EXPECT_NE((*entry)["version"].get<std::string>().find("version \"17"), std::string::npos);

  EXPECT_EQ(app.call("validate_java_path", {{"path", jdk17}})["value"], true);
  EXPECT_EQ(app.call("validate_java_path", {{"path", (app.home / "missing/bin/java").string()}})["value"],
            false);
  EXPECT_EQ(app.call("validate_java_path", {{"path", ""}})["value"], false);
  EXPECT_FALSE(app.call("validate_java_path")["ok"].get<bool>());
}

TEST(JavaCommands, DetectWithNothingInstalledIsAnEmptyList) {
  test::TestApp app;
  app.state->java_search = {std::string(), {}, {}};
  EXPECT_EQ(app.call("detect_java"), Json::parse(R"({"ok":true,"value":[]})"));
}

}  // namespace
}  // namespace tolvar
