/*
 * Checks how a chosen picture becomes the launcher background and how it is read back and reset.
 * The first bytes of the picked file decide whether it is stored as background.png or
 * background.jpg, and the getter returns the stored bytes as a data URL. At most one of the two
 * files should remain after a successful set, since the getter looks for the PNG first. A refused
 * file must leave the current background as it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

using test::read_text;
using test::TestApp;
using test::write_text;

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpeg("\xFF\xD8\xFF", 3);

// Adds two shortcuts to the test app: the data folder where backgrounds are stored, and a way to
// write a file under home and get the path a file picker would return.
struct BackgroundApp : TestApp {
  std::filesystem::path data() const { return state->data_dir; }
  std::string pick(const std::string& name, const std::string& bytes) {
    write_text(home / name, bytes);
    return (home / name).string();
  }
};

TEST(BackgroundCommands, SignatureDecidesTheStoredFile) {
  BackgroundApp app;
  ASSERT_TRUE(app.call("set_background_image", {{"filePath", app.pick("photo.jpg", kPng + "M")}})["ok"]);
  EXPECT_EQ(read_text(app.data() / "background.png"), kPng + "M");
  // Eight signature bytes plus "M" make nine, which base64 turns into twelve characters without
  // padding.
  EXPECT_EQ(app.call("get_background_image")["value"], "data:image/png;base64,iVBORw0KGgpN");

  ASSERT_TRUE(app.call("set_background_image", {{"filePath", app.pick("x.png", kJpeg)}})["ok"]);
  // The old PNG must go when a JPEG is stored, otherwise the getter would keep returning it.
  EXPECT_FALSE(std::filesystem::exists(app.data() / "background.png"));
  EXPECT_EQ(read_text(app.data() / "background.jpg"), kJpeg);
  EXPECT_EQ(app.call("get_background_image")["value"], "data:image/jpeg;base64,/9j/");

  // The stored file itself can be picked again.
  ASSERT_TRUE(
      app.call("set_background_image", {{"filePath", (app.data() / "background.jpg").string()}})["ok"]);
  EXPECT_EQ(read_text(app.data() / "background.jpg"), kJpeg);
}

TEST(BackgroundCommands, UnrecognisedOrUnreadableFilesLeaveTheBackgroundAlone) {
  // Several are near misses: two of the three JPEG bytes, an empty file, and seven of the eight
  // PNG bytes.
  const std::string cases[] = {"\xFF\xD8", "", "GIF89a\x01\x00", "RIFF\x10\x00\x00\x00WEBPVP8 ",
                               kPng.substr(0, 7)};
  for (const auto& bytes : cases) {
    BackgroundApp app;
    write_text(app.data() / "background.png", kPng + "old");
    Json answer = app.call("set_background_image", {{"filePath", app.pick("f.png", bytes)}});
    ASSERT_FALSE(answer["ok"]);
    EXPECT_EQ(answer["error"]["message"], "That doesn't look like a valid PNG or JPEG image.");
    EXPECT_EQ(answer["error"]["technical"], "unrecognized image signature");
    EXPECT_EQ(read_text(app.data() / "background.png"), kPng + "old");
  }
  BackgroundApp app;
  const std::string missing = (app.home / "nope.png").string();
  Json answer = app.call("set_background_image", {{"filePath", missing}});
  EXPECT_EQ(answer["error"]["message"], "Couldn't read that image file.");
  const std::string technical = answer["error"]["technical"];
  // The start of the text, the reason for the failure, is left open; the test fixes just the path
  // in brackets at its end.
  EXPECT_TRUE(technical.ends_with(" (" + missing + ")")) << technical;
  EXPECT_FALSE(app.call("set_background_image", {{"filePath", 5}})["ok"]);
}

TEST(BackgroundCommands, OversizedImageIsRefused) {
  BackgroundApp app;
  const auto big = app.home / "big.png";
  write_text(big, kPng);
  // Extends the file to 26,214,401 bytes, one over 25 MiB, without writing them. The PNG signature
  // stays valid, so size is the reason left for refusing it.
  ASSERT_EQ(::truncate(big.c_str(), 25 * 1024 * 1024 + 1), 0);
  Json answer = app.call("set_background_image", {{"filePath", big.string()}});
  EXPECT_EQ(answer["error"]["message"], "That image is too large.");
  EXPECT_FALSE(std::filesystem::exists(app.data() / "background.png"));
}

TEST(BackgroundCommands, GetPrefersPngAndResetRemovesBoth) {
  BackgroundApp app;
  EXPECT_TRUE(app.call("get_background_image")["value"].is_null());
  write_text(app.data() / "background.jpg", kJpeg);
  // An empty PNG still wins over a valid JPEG: the getter goes by which file exists and does not
  // check the signature again.
  write_text(app.data() / "background.png", "");
  EXPECT_EQ(app.call("get_background_image")["value"], "data:image/png;base64,");
  Json answer = app.call("reset_background_image");
  EXPECT_TRUE(answer["ok"]);
  EXPECT_TRUE(answer["value"].is_null());
  EXPECT_FALSE(std::filesystem::exists(app.data() / "background.png"));
  EXPECT_FALSE(std::filesystem::exists(app.data() / "background.jpg"));
  // A second reset finds nothing to delete and still succeeds.
  EXPECT_TRUE(app.call("reset_background_image")["ok"]);
  EXPECT_TRUE(app.call("get_background_image")["value"].is_null());
}

}  // namespace
}  // namespace tolvar
