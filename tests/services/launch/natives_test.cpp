/*
 * Unpacks native libraries from archives written on the spot and checks what lands in the
 * instance's natives folder. write_zip creates the jars, version_with_natives builds a version
 * that refers to them by library path, and extract_natives reads both with the data folder as
 * root. The archives must be under meta/libraries before extraction, since that is where the paths
 * are resolved.
 */
#include "services/launch/natives.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <deque>

#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::launch {
namespace {

// The assertions return from this helper only, which is why it returns void; the calling test goes
// on after a failure.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // A deque keeps its elements in place as it grows, so the pointers handed out earlier stay
  // valid; a vector could move short strings.
  std::deque<std::string> keep;  // libzip reads the buffers at close
  for (const auto& [name, data] : entries) {
    if (name.ends_with("/")) {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    auto* copy = &keep.emplace_back(data);
    // The final 0 leaves ownership of the buffer with us, so libzip will not free memory that
    // belongs to the string.
    zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Each path becomes a library with a Linux and a Windows archive. The Windows one, path plus
// ".win", is never written, and the running number gives each library its own name.
minecraft::VersionDetail version_with_natives(const std::vector<std::string>& paths) {
  Json libs = Json::array();
  int i = 0;
  for (const auto& p : paths) {
    libs.push_back({{"name", "org.lwjgl:lwjgl" + std::to_string(i++) + ":3.3.1"},
                    {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
                    {"downloads",
                     {{"classifiers",
                       {{"natives-linux", {{"path", p}, {"url", "http://127.0.0.1/x"}}},
                        {"natives-windows", {{"path", p + ".win"}, {"url", "http://127.0.0.1/y"}}}}}}}});
  }
  Json v = {{"id", "1.8.9"}, {"mainClass", "M"}, {"libraries", libs}};
  return minecraft::deserialize_version_detail(v.dump());
}

struct NativesFixture {
  test::TempDir data;
  instance::MinecraftInstance instance;
  NativesFixture() {
    instance.minecraft_version = "1.8.9";
    instance.game_dir = (data / "instances/a").string();
  }
  std::filesystem::path libs() const { return data / "meta/libraries"; }
};

TEST(Natives, ExtractsFilesSkipsMetaFoldersAndEscapes) {
  NativesFixture f;
  write_zip(f.libs() / "n/one.jar", {{"META-INF/MANIFEST.MF", "m"},
                                     {"linux/", ""},
                                     {"linux/liblwjgl.so", "so"},
                                     {"../escape.so", "bad"},
                                     {"top.so", "top"}});
  // A leftover from an earlier launch, which must be gone afterwards: extraction starts from an
  // emptied folder.
  test::write_text(std::filesystem::path(f.instance.game_dir) / ".natives-1.8.9/stale.so", "old");
  // The second jar does not exist. It is passed over without an error, and the first is still
  // unpacked.
  auto dir = launch::extract_natives(f.instance, version_with_natives({"n/one.jar", "n/missing.jar"}),
                                     f.data.path());
  EXPECT_EQ(dir, std::filesystem::path(f.instance.game_dir) / ".natives-1.8.9");
  EXPECT_EQ(test::read_text(dir / "linux/liblwjgl.so"), "so");
  EXPECT_EQ(test::read_text(dir / "top.so"), "top");
  EXPECT_FALSE(std::filesystem::exists(dir / "META-INF"));
  EXPECT_FALSE(std::filesystem::exists(dir / "stale.so"));
  // This is where "../escape.so" would land, one level above the natives folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(f.instance.game_dir) / "escape.so"));
}

TEST(Natives, CorruptArchiveAndUnsafeFolderNames) {
  NativesFixture f;
  test::write_text(f.libs() / "n/bad.jar", "not a zip");
  try {
    launch::extract_natives(f.instance, version_with_natives({"n/bad.jar"}), f.data.path());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "A native library file is corrupted.");
  }
  // A file failure carries the system's own error: an entry named like a folder made by an earlier entry.
  write_zip(f.libs() / "n/clash.jar", {{"x/a.so", "a"}, {"x", "file where a folder is"}});
  try {
    launch::extract_natives(f.instance, version_with_natives({"n/clash.jar"}), f.data.path());
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "A file operation failed.");
    EXPECT_EQ(e.technical, "Is a directory (os error 21)");
  }
  // Separators, dots and a colon in a version must not add path levels, so the result stays a
  // direct child of the game folder.
  for (std::string version : {"../../x", "a/b", "..", "1.20:1"}) {
    f.instance.minecraft_version = version;
    auto dir = launch::natives_dir_for(f.instance);
    EXPECT_EQ(dir.parent_path(), std::filesystem::path(f.instance.game_dir)) << version;
  }
}

}  // namespace
}  // namespace tolvar::launch
