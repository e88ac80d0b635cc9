/*
 * Checks which addresses and folders may be handed to the desktop shell and which files may be
 * served as pictures. Both tests build a fresh Tree on disk, pass its roots to check_shell_open or
 * check_asset_path, and compare the answers with a table. The tables set accepted paths beside
 * near misses, such as missing entries, the folder above a root and links that lead out. Real
 * files and links are needed, because the answer depends on what a path is and where it ends up.
 */
#include "app/local_access.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

struct Tree {
  test::TempDir tmp;
  LocalAccessRoots roots;
  // The roots are the data folder and one instance folder outside it; `outside` belongs to
  // neither. The files come first because writing them brings the folders into being, and the two
  // links could not be created while `data` was missing.
  Tree() {
    roots.data_dir = tmp / "data";
    roots.instance_dirs = {tmp / "elsewhere" / "pack"};
    test::write_text(tmp / "data" / "instances" / "a" / "screenshots" / "shot.png", "png");
    test::write_text(tmp / "data" / "instances" / "a" / "options.txt", "x");
    test::write_text(tmp / "data" / "cache" / "images" / "icon.JPG", "jpg");
    test::write_text(tmp / "elsewhere" / "pack" / "screenshots" / "far.webp", "webp");
    test::write_text(tmp / "elsewhere" / "pack" / "icon.png", "png");
    test::write_text(tmp / "elsewhere" / "pack" / "mods" / "x.jar", "jar");
    test::write_text(tmp / "outside" / "secret.png", "png");
    std::filesystem::create_directory_symlink(tmp / "outside", tmp / "data" / "escape");
    std::filesystem::create_symlink(tmp / "outside" / "secret.png", tmp / "data" / "linked.png");
  }
  // Joining does not resolve dots, so at("data/../outside") hands the `..` on unchanged.
  std::string at(const std::string& rel) const { return (tmp.path() / rel).string(); }
};

TEST(LocalAccess, ShellOpensWebAndMailAddressesAndLauncherFoldersOnly) {
  Tree t;
  struct Case {
    std::string target;
    std::optional<ShellTarget::Kind> kind;
  };
  const Case cases[] = {
      {"https://modrinth.com/mod/sodium", ShellTarget::Kind::address},
      {"http://example.com", ShellTarget::Kind::address},
      {"HTTPS://example.com/a?b=c", ShellTarget::Kind::address},
      {"mailto:someone@example.com", ShellTarget::Kind::address},
      {"https:", std::nullopt},
      {"https://", std::nullopt},
      {"mailto:", std::nullopt},
      {"", std::nullopt},
      {"file:///etc", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {t.at("data"), ShellTarget::Kind::folder},
      {t.at("data/instances/a/screenshots"), ShellTarget::Kind::folder},
      {t.at("elsewhere/pack/mods"), ShellTarget::Kind::folder},
      {t.at("data/instances/a/options.txt"), std::nullopt},  // a file, not a folder
      {t.at("data/instances/missing"), std::nullopt},
      {t.at("outside"), std::nullopt},
      {t.at("data/escape"), std::nullopt},  // a link inside that leads out
      {t.at("data/../outside"), std::nullopt},
      {t.at("elsewhere"), std::nullopt},  // the folder above an instance
      {"relative/folder", std::nullopt},
      {"/etc", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = check_shell_open(c.target, t.roots);
    // Presence is compared before the kinds, so neither optional is read while empty.
    EXPECT_EQ(got.has_value(), c.kind.has_value()) << c.target;
    if (got && c.kind) {
      EXPECT_EQ(got->kind, *c.kind) << c.target;
    }
  }
  // An accepted folder comes back in canonical form: data/instances/../cache is answered with
  // data/cache.
  EXPECT_EQ(check_shell_open(t.at("data/instances/../cache"), t.roots)->value,
            std::filesystem::canonical(t.tmp / "data" / "cache").string());
}

TEST(LocalAccess, AssetScopeServesPicturesOfTheDataFolderAndInstanceScreenshotsOnly) {
  Tree t;
  struct Case {
    std::string path;
    bool served;
  };
  const Case cases[] = {
      {t.at("data/instances/a/screenshots/shot.png"), true},
      {t.at("data/cache/images/icon.JPG"), true},
      {t.at("elsewhere/pack/screenshots/far.webp"), true},
      {t.at("elsewhere/pack/icon.png"), false},       // outside the screenshots folder
      {t.at("data/instances/a/options.txt"), false},  // not a picture
      {t.at("outside/secret.png"), false},
      {t.at("data/escape/secret.png"), false},
      {t.at("data/linked.png"), false},
      {t.at("data/instances/a/screenshots/missing.png"), false},
      {t.at("data/instances/a/screenshots"), false},
      {"data/instances/a/screenshots/shot.png", false},
  };
  // Endings match in either case, as icon.JPG shows, and a relative path is refused even when it
  // names a served file.
  for (const auto& c : cases) EXPECT_EQ(check_asset_path(c.path, t.roots).has_value(), c.served) << c.path;
  EXPECT_EQ(asset_content_type("a/b.JPEG"), "image/jpeg");
  EXPECT_EQ(asset_content_type("a/b.svg"), "");
}

}  // namespace
}  // namespace tolvar
