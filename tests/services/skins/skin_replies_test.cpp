// The readers of the services' replies: the profile reply, the status mapping of the profile API and
// MineSkin's generate reply.
#include <gtest/gtest.h>

#include "services/skins/account_skins.hpp"
#include "services/skins/mineskin.hpp"
#include "support/command_errors.hpp"
#include "util/http_client.hpp"

namespace tolvar {
namespace {

TEST(ProfileReply, ReadsBothListsAndRefusesMalformedReplies) {
  // The numeric alias on the skin is ignored, whereas a cape's alias is read. Surrounding white
  // space in the reply is accepted, and the spaces inside " Migrator " are kept.
  const auto profile = skins::parse_profile_skins(R"( {
    "id": "x", "name": "Notch",
    "skins": [{"id": "s1", "state": "ACTIVE", "url": "http://t/1", "variant": "SLIM", "alias": 5}],
    "capes": [{"id": "c1", "state": "INACTIVE", "url": "http://t/c1"},
              {"id": "c2", "state": "ACTIVE", "url": "http://t/c2", "alias": " Migrator "}]
  } )");
  ASSERT_EQ(profile.skins.size(), 1u);
  EXPECT_EQ(profile.skins[0].variant, "SLIM");
  ASSERT_EQ(profile.capes.size(), 2u);
  // A missing alias becomes an empty text, but an explicit null is refused below.
  EXPECT_EQ(profile.capes[0].alias, "");
  EXPECT_EQ(profile.capes[1].alias, " Migrator ");
  // Both lists may be absent; that counts as having no skins or capes, not as a malformed reply.
  EXPECT_TRUE(skins::parse_profile_skins("{}").capes.empty());

  // Covers an empty body, a null list, missing state, url or variant, wrong types, a duplicate key
  // and text after the object. One bad entry fails the whole reply, so callers do not get a
  // partial list.
  const std::string refused[] = {
      "",
      R"({"capes": null})",
      R"({"capes": [{"id": "c", "url": "u"}]})",
      R"({"capes": [{"id": "c", "state": "ACTIVE", "url": "u", "alias": null}]})",
      R"({"skins": [{"id": "s", "state": "ACTIVE"}]})",
      R"({"skins": [{"id": "s", "state": "ACTIVE", "url": "u", "variant": 1}]})",
      R"({"skins": [], "skins": []})",
      R"({"skins": []} x)",
  };
  for (const auto& body : refused) {
    // Written as try and catch because the caught error itself is needed: it is passed on to the
    // conversion that produces the answer shown to the user.
    try {
      skins::parse_profile_skins(body);
      // Reached only when parsing did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << body;
    } catch (const HttpError& e) {
      // A malformed reply takes the same route as a transport failure, so the user sees a general
      // network message and may retry.
      const CommandError answer = error_from_http(e);
      EXPECT_EQ(answer.message, "A network error occurred.") << body;
      EXPECT_TRUE(answer.retryable);
    }
  }
}

TEST(ProfileReply, StatusMappingNamesCodeReasonActionAndBody) {
  // The action is a phrase that has to fit after "Couldn't" in the message and after "from" in the
  // technical text, for example "equip that cape".
  struct Case {
    long status;
    std::string body;
    std::string action;
    std::string message;
    std::string technical;
    bool retryable;
  };
  // Of these statuses only 429 is retryable; 500 is not. 429 and 401 have fixed messages, and the
  // others build theirs from the action. The byte FF is not valid UTF-8 and is replaced by EF BF
  // BD, the replacement character U+FFFD. A status without a known reason gets a placeholder, and
  // a body of 100000 characters is kept in full.
  const Case cases[] = {
      {429, "slow down", "update your skin", "Mojang is rate-limiting requests. Wait a minute and try again.",
       "429 Too Many Requests from update your skin: slow down", true},
      {401, "", "load your capes", "Your session has expired. Sign in again to continue.",
       "401 Unauthorized from load your capes: ", false},
      {404, "{\"error\":\"nope\"}", "equip that cape", "Couldn't equip that cape.",
       "404 Not Found from equip that cape: {\"error\":\"nope\"}", false},
      {500, "bad \xFF byte", "reset your skin", "Couldn't reset your skin.",
       "500 Internal Server Error from reset your skin: bad \xEF\xBF\xBD byte", false},
      {599, std::string(100000, 'x'), "remove your cape", "Couldn't remove your cape.",
       "599 <unknown status code> from remove your cape: " + std::string(100000, 'x'), false},
  };
  for (const auto& c : cases) {
    const CommandError e = skins::map_skin_api_status(c.status, c.body, c.action);
    EXPECT_EQ(e.message, c.message) << c.status;
    EXPECT_EQ(e.technical, c.technical) << c.status;
    EXPECT_EQ(e.retryable, c.retryable) << c.status;
  }
}

TEST(MineSkinReply, EachStatusAndBodyGivesItsAnswer) {
  // %V marks where a case puts its variant. It is a plain marker replaced by the lambda below, not
  // a format directive.
  const std::string generated =
      R"({"skin": {"uuid": "u1", "variant": "%V", "texture": {"url": {"skin": "http://textures.minecraft.net/texture/ab12"}}}})";
  auto with_variant = [&](const std::string& v) {
    std::string body = generated;
    // Replaces the two characters of the marker in a copy, so the template can be used again for
    // the next case.
    return body.replace(body.find("%V"), 2, v);
  };
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string message;  // empty: a reference
    std::string technical;
    bool retryable = false;
    std::string variant = "";
  };
  // Statuses 200, 201 and 299 are all read as success. The variant comes from the reply: "slim"
  // wins over the requested "classic", while "SLIM" or no variant gives classic. A null or absent
  // skin is a retryable answer with its own message, but a skin lacking its texture URL is
  // unexpected data. For 400, only the first error's message is used, and an empty one falls back
  // to the general text.
  const Case cases[] = {
      {200, with_variant("slim"), "", "", false, "slim"},
      {201, with_variant("SLIM"), "", "", false, "classic"},
      {299,
       R"({"skin": {"uuid": "u1", "texture": {"url": {"skin": "http://textures.minecraft.net/texture/ab12"}}}})",
       "", "", false, "classic"},
      {200, "", "Received unexpected data.", ""},
      {200, "<html>", "Received unexpected data.", ""},
      {200, R"({"skin": {"uuid": "u1"}})", "Received unexpected data.", ""},
      {200, R"({"skin": {"uuid": "u1", "texture": {"url": {}}}})", "Received unexpected data.", ""},
      {200, R"({"skin": null})", "MineSkin didn't return a skin. Try again.",
       "no `skin` in generate response: {\"skin\": null}", true},
      {200, "{}", "MineSkin didn't return a skin. Try again.", "no `skin` in generate response: {}", true},
      {429, "later", "MineSkin is rate-limiting uploads. Wait a minute and try again.",
       "429 from MineSkin: later", true},
      {400, R"({"errors": [{"message": "invalid image"}, {"message": "x"}]})",
       "MineSkin couldn't use that skin: invalid image",
       R"(400 from MineSkin: {"errors": [{"message": "invalid image"}, {"message": "x"}]})"},
      {400, R"({"errors": [{"message": ""}, {"message": "x"}]})", "Couldn't upload that skin to MineSkin.",
       R"(400 from MineSkin: {"errors": [{"message": ""}, {"message": "x"}]})"},
      {400, R"({"errors": []})", "Couldn't upload that skin to MineSkin.",
       R"(400 from MineSkin: {"errors": []})"},
      {400, "not json", "Couldn't upload that skin to MineSkin.", "400 from MineSkin: not json"},
      {401, "", "MineSkin rejected the launcher's API key.", "401 from MineSkin: "},
      {403, R"({"errors": [{"message": "bad key"}]})", "MineSkin rejected the launcher's API key.",
       R"(403 from MineSkin: {"errors": [{"message": "bad key"}]})"},
      // MineSkin's own failure may pass; a refusal of another kind would only repeat.
      {502, "gateway", "Couldn't upload that skin to MineSkin.", "502 from MineSkin: gateway", true},
      {404, "", "Couldn't upload that skin to MineSkin.", "404 from MineSkin: "},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) {
      // The last argument is the upload time, passed in by the caller, so the expected reference
      // can hold the same fixed number.
      const auto ref = skins::read_mineskin_response(c.status, c.body, "classic", 1700000000);
      EXPECT_EQ(ref, (skins::MineSkinRef{"u1", "http://textures.minecraft.net/texture/ab12", c.variant,
                                         1700000000}))
          << c.body;
      continue;
    }
    const CommandError e = test::command_error_of(
        [&] { skins::read_mineskin_response(c.status, c.body, "classic", 1700000000); });
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
    // The cases for unexpected data leave the technical text empty, which here means that it is
    // not compared, not that it must be empty.
    if (!c.technical.empty()) {
      EXPECT_EQ(e.technical, c.technical) << c.status << " " << c.body;
    }
    EXPECT_EQ(e.retryable, c.retryable) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace tolvar
