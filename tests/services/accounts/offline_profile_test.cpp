/*
 * Checks how an offline account is built from a typed name, and the hashing and encoding helpers
 * behind PKCE. The first test pins the id to known values, and the name test then leans on that
 * same id function to check whole sessions. The last test goes from plain encoding up to a
 * generated verifier and its challenge.
 */
#include "services/accounts/offline_profile.hpp"

#include <gtest/gtest.h>

#include "services/accounts/auth_crypto.hpp"
#include "util/command_error.hpp"

namespace tolvar::accounts {
namespace {

TEST(OfflineProfile, IdIsNameBasedUuidV3) {
  // Values the game itself derives for offline players.
  EXPECT_EQ(accounts::offline_profile_id("Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(accounts::offline_profile_id("Notch"), "b50ad385-829d-3141-a216-7e7d7539ba7f");
  const std::string id = accounts::offline_profile_id("Alex");
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the UUID version. Index 19
  // opens the fourth and holds the variant, so it must be 8, 9, a or b.
  EXPECT_EQ(id[14], '3');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(OfflineProfile, NameRule) {
  struct Case {
    std::string input;
    std::optional<std::string> name;  // none: rejected
  };
  // The limit of 16 counts UTF-8 bytes after trimming: eight two-byte letters fill it exactly, and
  // one more x goes over. Inner spaces stay.
  const Case cases[] = {
      {"Steve", "Steve"},
      {"  Steve\t\n", "Steve"},
      {"\xC2\xA0Steve\xE3\x80\x80", "Steve"},  // no-break space, ideographic space
      {"Ste ve", "Ste ve"},
      {"a", "a"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"  abcdefghijklmnop  ", "abcdefghijklmnop"},
      {"abcdefghijklmnopq", std::nullopt},
      {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84",
       "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
      {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84x",
       std::nullopt},  // 17 bytes, 9 characters
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xE2\x80\x83", std::nullopt},  // em space only
  };
  for (const auto& c : cases) {
    if (c.name) {
      const AuthSession s = make_offline_session(c.input);
      EXPECT_EQ(s.profile.name, *c.name) << c.input;
      // The id comes from the trimmed name, so padded and plain input give the same account.
      EXPECT_EQ(s.profile.id, accounts::offline_profile_id(*c.name));
      EXPECT_EQ(s.session_type, SessionType::offline);
      EXPECT_FALSE(s.access_token || s.refresh_token || s.expires_at);
      continue;
    }
    try {
      accounts::make_offline_session(c.input);
      ADD_FAILURE() << "accepted: " << c.input;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message, "Enter a username between 1 and 16 characters.");
      EXPECT_EQ(e.technical, "invalid offline username");
      EXPECT_FALSE(e.retryable);
    }
  }
}

TEST(AuthCrypto, PkcePairAndBase64Url) {
  EXPECT_EQ(auth_crypto::base64url(""), "");
  EXPECT_EQ(auth_crypto::base64url("f"), "Zg");
  EXPECT_EQ(auth_crypto::base64url("fo"), "Zm8");
  EXPECT_EQ(auth_crypto::base64url("foo"), "Zm9v");
  // The bits of fb ff split into 62, 63 and 60, which covers both characters that differ from
  // plain base64.
  EXPECT_EQ(auth_crypto::base64url("\xfb\xff"), "-_8");
  // The worked example of the PKCE standard.
  EXPECT_EQ(auth_crypto::base64url(auth_crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto a = auth_crypto::make_pkce();
  const auto b = auth_crypto::make_pkce();
  // Unpadded base64url turns 32 bytes into 43 characters.
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.challenge, auth_crypto::base64url(auth_crypto::sha256(a.verifier)));
}

}  // namespace
}  // namespace tolvar::accounts
