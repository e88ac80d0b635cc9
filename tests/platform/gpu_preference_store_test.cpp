#include "platform/gpu_preference_store.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "util/json.hpp"

namespace tolvar {
namespace {

const std::string kJava = "/opt/java/bin/java";

// Each row starts from a store holding `before` for the Java path beside two values of other executables
// (one of them not text), applies the preference and compares the Java path's value afterwards.
TEST(GpuPreferenceStore, RewritesOnlyThePreferencePartOfOneValue) {
  struct Case {
    const char* name;
    Json before;  // null: no value
    bool set;
    int number;
    Json after;  // null: no value
  };
  const Case cases[] = {
      {"another part is kept before the preference", "SwapEffectUpgradeEnable=1;", true, 2,
       "SwapEffectUpgradeEnable=1;GpuPreference=2;"},
      {"the preference moves to the end", "GpuPreference=2;Other=1;", true, 1, "Other=1;GpuPreference=1;"},
      // U+3000, U+00A0 and U+2029 are Unicode white space; a lower-case entry without ";" is still removed.
      {"padded parts are trimmed and empty parts dropped", "\u3000 Other=1 \u00a0; ;gpupreference=2", false,
       0, "Other=1;"},
      {"a part without '=' is not the preference", "GpuPreference;GpuPreference=1;", false, 0,
       "GpuPreference;"},
      {"only a preference: the value goes", "GpuPreference=2;", false, 0, nullptr},
      {"nothing to remove", nullptr, false, 0, nullptr},
      {"a number is replaced by text", 7, true, 1, "GpuPreference=1;"},
      {"a list is removed by auto", Json::array({"GpuPreference=2;"}), false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    Json store = {{"/usr/bin/other", "GpuPreference=1;"}, {"/usr/bin/odd", Json::object({{"x", 1}})}};
    if (!c.before.is_null()) store[kJava] = c.before;
    test::write_text(data / kGpuPreferenceStoreFile, store.dump());

    ASSERT_TRUE(apply_gpu_preference(data.path(), kJava, c.set, c.number));
    const Json stored = json::parse_strict(test::read_text(data / kGpuPreferenceStoreFile));
    if (c.after.is_null()) {
      EXPECT_FALSE(stored.contains(kJava));
    } else {
      EXPECT_EQ(stored.at(kJava), c.after);
      EXPECT_EQ(read_gpu_preference_value(data.path(), kJava), c.after.get<std::string>());
    }
    EXPECT_EQ(stored.at("/usr/bin/other"), "GpuPreference=1;");
    EXPECT_EQ(stored.at("/usr/bin/odd"), Json::object({{"x", 1}}));
  }
}

TEST(GpuPreferenceStore, UnusableStoreIsLeftAlone) {
  test::TempDir data;
  for (const char* text : {"not json", "[\"GpuPreference=2;\"]"}) {
    test::write_text(data / kGpuPreferenceStoreFile, text);
    EXPECT_FALSE(apply_gpu_preference(data.path(), kJava, true, 2)) << text;
    EXPECT_EQ(test::read_text(data / kGpuPreferenceStoreFile), text);
    EXPECT_EQ(read_gpu_preference_value(data.path(), kJava), std::nullopt);
  }
  // A non-text value reads as no value.
  test::write_text(data / kGpuPreferenceStoreFile, R"({"/OPT/java/bin/java": 2})");
  EXPECT_EQ(read_gpu_preference_value(data.path(), kJava), std::nullopt);
}

}  // namespace
}  // namespace tolvar
