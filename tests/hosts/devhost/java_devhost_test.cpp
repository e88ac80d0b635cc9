// The Java commands through the real tolvar-devhost with a temporary HOME and the machine's own runtimes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "support/devhost_process.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

const char* kJdk17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// The version line the runtime itself prints, read without the launcher.
std::string version_line(const std::string& java) {
  std::string out;
  FILE* p = ::popen(("'" + java + "' -version 2>&1 </dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("version \"") != std::string::npos) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

TEST(JavaThroughDevhost, DetectValidateAndEnsureTheDefault) {
  if (!std::filesystem::exists(kJdk17)) GTEST_SKIP() << "no JDK 17 package";
  test::TempDir home;
  test::DevhostProcess host(home.path());
  ASSERT_TRUE(host.ready());

  const Json list = host.value("detect_java");
  ASSERT_TRUE(list.is_array() && !list.empty()) << list.dump();
  // The JDK is listed once, under whichever of its linked paths comes first.
  const std::string version17 = version_line(kJdk17);
  EXPECT_NE(version17.find("version \"17"), std::string::npos);
  const auto same_jdk = [&](const Json& entry) {
    std::error_code ec;
    return std::filesystem::equivalent(entry["path"].get<std::string>(), kJdk17, ec) &&
           entry["version"] == version17;
  };
  EXPECT_EQ(std::count_if(list.begin(), list.end(), same_jdk), 1) << list.dump();

  EXPECT_EQ(host.value("validate_java_path", {{"path", kJdk17}}), true);
  EXPECT_EQ(host.value("validate_java_path", {{"path", (home / "missing/bin/java").string()}}), false);

  const Json chosen = host.value("ensure_default_java");
  Json found = list[0];
  found["downloaded"] = false;
  EXPECT_EQ(chosen, found);
  EXPECT_EQ(host.value("get_settings")["default_java_path"], list[0]["path"]);
  const Json stored = json::parse_strict(test::read_text(host.data_dir() / "settings.json"));
  EXPECT_EQ(stored["default_java_path"], list[0]["path"]);
  EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "java/21")) << "nothing was provisioned";
  // Asked again, the stored default is kept.
  EXPECT_EQ(host.value("ensure_default_java"), chosen);
}

}  // namespace
}  // namespace tolvar
