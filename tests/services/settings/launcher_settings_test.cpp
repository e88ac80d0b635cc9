/*
 * Checks that the words naming enumeration values survive the trip through the argument reader,
 * the file reader and the settings text. One template does the work for an enumeration; its caller
 * supplies the JSON pointer and a setter for the field under test. A second test covers the update
 * preferences given as an argument, where a sequence is accepted that the file parser refuses.
 */
#include "services/settings/launcher_settings.hpp"

#include <gtest/gtest.h>

namespace tolvar::settings {
namespace {

// Each word of an enumeration: written by to_word, read back by the file reader and by the argument reader
// (bare and {"<word>": null}), and carried through settings.json at `pointer`.
template <SettingsEnum E, typename Set>
void expect_words_round_trip(const char* pointer, Set set) {
  const auto& words = EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The position in the list is taken as the enumerator's value, so words[0] must belong to the
    // enumerator with value 0, and so on without gaps.
    const E value = static_cast<E>(i);
    const std::string word(words[i]);
    SCOPED_TRACE(word);
    EXPECT_EQ(to_word(value), word);
    EXPECT_EQ(read_word<E>(Json(word)), value);
    EXPECT_EQ(read_argument_word<E>(Json(word)), value);
    EXPECT_EQ(read_argument_word<E>(Json{{word, nullptr}}), value);
    EXPECT_THROW(read_word<E>(Json{{word, nullptr}}), JsonError) << "the file takes bare words only";
    std::string upper = word;
    // std::toupper is undefined for a negative char, hence the inner cast. "stable" becomes
    // "Stable" here and must be refused.
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    EXPECT_THROW(read_argument_word<E>(Json(upper)), JsonError) << "words match case-sensitively";

    LauncherSettings s = settings_file_defaults();
    set(s, value);
    const std::string text = serialize_settings_pretty(s);
    EXPECT_EQ(json::parse_strict(text)[Json::json_pointer(pointer)], word);
    // Comparing whole structs also catches a setting that lands under its own key but disturbs
    // another field.
    EXPECT_EQ(parse_settings(text), s);
  }
}

TEST(SettingsWords, EveryWordRoundTripsThroughItsOneList) {
  expect_words_round_trip<OfflineMode>("/offline_mode",
                                       [](LauncherSettings& s, auto v) { s.offline_mode = v; });
  expect_words_round_trip<JoinMode>("/discord_join_mode",
                                    [](LauncherSettings& s, auto v) { s.discord_join_mode = v; });
  expect_words_round_trip<GpuPreference>("/gpu_preference",
                                         [](LauncherSettings& s, auto v) { s.gpu_preference = v; });
  expect_words_round_trip<UpdateMode>("/updates/mode",
                                      [](LauncherSettings& s, auto v) { s.updates.mode = v; });
  expect_words_round_trip<UpdateChannel>("/updates/channel",
                                         [](LauncherSettings& s, auto v) { s.updates.channel = v; });
}

TEST(SettingsWords, UpdatePreferencesArgumentAlsoTakesTheSequenceTheFileRefuses) {
  // Elements go by position: mode, channel, skipped version, check interval, install on close,
  // show what's new. The channel uses the {"word": null} form, so both word forms meet in one
  // sequence.
  const Json sequence = Json::array({"off", {{"beta", nullptr}}, "1.2", 60, false, false});
  const UpdatePreferences p = read_update_preferences_argument(sequence);
  EXPECT_EQ(p, (UpdatePreferences{UpdateMode::off, UpdateChannel::beta, "1.2", 60, false, false}));
  EXPECT_EQ(read_update_preferences_argument(Json::array()), UpdatePreferences{});
  EXPECT_THROW(parse_settings(R"({"updates": ["off"]})"), JsonError);
  EXPECT_THROW(parse_settings(R"({"updates": {"mode": {"off": null}}})"), JsonError);
  EXPECT_THROW(read_update_preferences_argument("off"), JsonError);
}

}  // namespace
}  // namespace tolvar::settings
