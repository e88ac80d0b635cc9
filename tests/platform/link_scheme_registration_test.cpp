/*
 * Registers the tolvar link scheme into temporary data and config folders and reads back the
 * desktop entry, the icon and mimeapps.list. launch_argv plays the part of a desktop that opens a
 * link, so quoting is judged by the arguments that come out and not only by the text of the Exec
 * line. png_head supplies just enough of an image for its size to be read. Registration is
 * expected to be repeatable: a second run must leave mimeapps.list as it was.
 */
#include "platform/link_scheme_registration.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace tolvar {
namespace {

// Reads the Exec line as a desktop would: unescape the string value, put a link in for %u, split like a
// shell.
std::vector<std::string> launch_argv(const std::filesystem::path& desktop_file, const std::string& link) {
  // Two layers of escaping are undone here: g_key_file_get_string resolves the key file's
  // backslash sequences, and g_shell_parse_argv below resolves the quotes. A backslash in a path
  // has to survive both.
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(file, desktop_file.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  std::string line = exec ? exec : "";
  g_free(exec);
  g_key_file_free(file);

  std::string expanded;
  // "%%" becomes one '%' and "%u" the link, while other codes vanish. A folder named "100%"
  // therefore has to be written as "100%%" to come through intact.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 1 < line.size()) {
      ++i;
      if (line[i] == '%') expanded += '%';
      if (line[i] == 'u') {
        // Quoting keeps the link a single argument in the split below, whatever characters it
        // holds.
        gchar* quoted = g_shell_quote(link.c_str());
        expanded += quoted;
        g_free(quoted);
      }
      continue;
    }
    expanded += line[i];
  }
  gchar** argv = nullptr;
  std::vector<std::string> out;
  // If the line can't be parsed, the result stays empty and the caller's comparison fails.
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
    g_strfreev(argv);
  }
  return out;
}

TEST(LinkSchemeRegistration, ExecLineStartsTheExactExecutableWithTheLinkAsItsOneArgument) {
  const std::string link = "tolvar://join?server=a.example:25565&mc=1.20.1&loader=fabric";
  // These paths hold characters that are special in at least one layer: spaces, both kinds of
  // quote, backtick, dollar, backslash and percent.
  for (const std::string path : {"/opt/tolvar/tolvar", "/home/a b/Tolvar Launcher/tolvar",
                                 "/tmp/we\"ird`$HOME\\x/100%/tolvar", "/tmp/it's/tolvar"}) {
    test::TempDir tmp;
    register_link_scheme("tolvar", path, {tmp / "data", tmp / "config"});
    const auto desktop = tmp / "data" / "applications" / "com.tolvarlauncher.app-handler.desktop";
    EXPECT_EQ(launch_argv(desktop, link), (std::vector<std::string>{path, link})) << path;
  }
  EXPECT_EQ(desktop_exec_line("/opt/tolvar/tolvar"), "\"/opt/tolvar/tolvar\" %u");
  // The entry is made of lines, so a path with a line break can't be written into it and is
  // refused with an exception.
  EXPECT_THROW(desktop_exec_line("/tmp/a\nb"), std::invalid_argument);
}

TEST(LinkSchemeRegistration, DesktopEntryDeclaresTheSchemeAndBecomesTheDefaultHandler) {
  test::TempDir tmp;
  register_link_scheme("tolvar", "/opt/tolvar/tolvar", {tmp / "data", tmp / "config"});
  const std::string entry =
      test::read_text(tmp / "data" / "applications" / "com.tolvarlauncher.app-handler.desktop");
  // The line breaks on both sides make this match a whole line, not part of a longer one.
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tolvar;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/tolvar/tolvar\" %u\n"), std::string::npos);
  EXPECT_EQ(test::read_text(tmp / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/tolvar=com.tolvarlauncher.app-handler.desktop\n");
}

// A square PNG's first bytes: the signature and the IHDR chunk with its width and height.
std::string png_head(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length is given because the literal starts with zero bytes, at which a plain C string
  // would end.
  png += std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores numbers with the highest byte first, so 256 is written as 00 00 01 00.
  for (std::uint32_t n : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((n >> shift) & 0xff));
  return png + std::string("\x08\x06\0\0\0", 5);
}

TEST(LinkSchemeRegistration, InstallsTheIconTheDesktopEntryNames) {
  test::TempDir tmp;
  const std::string icon = png_head(256, 256);
  register_link_scheme("tolvar", "/opt/tolvar/tolvar", {tmp / "data", tmp / "config"}, icon);
  const auto desktop = tmp / "data" / "applications" / "com.tolvarlauncher.app-handler.desktop";
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, desktop.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
  // The Icon key holds a bare name without folder or extension; a desktop finds the file through
  // the icon theme's size folders, which is why its path is checked separately.
  EXPECT_STREQ(name, "com.tolvarlauncher.app");
  g_free(name);
  g_key_file_free(file);
  EXPECT_EQ(test::read_text(tmp / "data/icons/hicolor/256x256/apps/com.tolvarlauncher.app.png"), icon);

  // Only a square PNG has a size folder; anything else installs no icon but still registers the link.
  EXPECT_EQ(png_icon_size_folder(png_head(48, 48)), "48x48");
  // Not square, zero-sized, not a PNG, and cut short: 16 bytes precede the width, so 20 bytes end
  // right after it and the height is absent.
  for (const std::string& bad :
       {png_head(256, 128), png_head(0, 0), std::string("GIF89a"), icon.substr(0, 20)})
    EXPECT_EQ(png_icon_size_folder(bad), std::nullopt);
  test::TempDir other;
  register_link_scheme("tolvar", "/opt/tolvar/tolvar", {other / "data", other / "config"}, "GIF89a");
  EXPECT_FALSE(std::filesystem::exists(other / "data/icons"));
  EXPECT_TRUE(std::filesystem::exists(other / "config/mimeapps.list"));
}

TEST(LinkSchemeRegistration, KeepsEveryOtherLineOfMimeapps) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string ours = "x-scheme-handler/tolvar=com.tolvarlauncher.app-handler.desktop";
  // The three rows cover a missing section, which is appended after a blank line; an existing
  // section, where our line follows its last entry and stays ahead of the blank line; and an older
  // handler for the scheme, which is replaced in place.
  const Case cases[] = {
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + ours +
           "\n\n[Added Associations]\nimage/png=eog.desktop;\n"},
      {"[Default Applications]\nx-scheme-handler/tolvar=old.desktop\ntext/html=firefox.desktop\n",
       "[Default Applications]\n" + ours + "\ntext/html=firefox.desktop\n"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    test::write_text(tmp / "config" / "mimeapps.list", c.before);
    register_link_scheme("tolvar", "/opt/tolvar/tolvar", {tmp / "data", tmp / "config"});
    EXPECT_EQ(test::read_text(tmp / "config" / "mimeapps.list"), c.after);
    // A second start changes nothing.
    register_link_scheme("tolvar", "/opt/tolvar/tolvar", {tmp / "data", tmp / "config"});
    EXPECT_EQ(test::read_text(tmp / "config" / "mimeapps.list"), c.after);
  }
}

TEST(LinkSchemeRegistration, DirectoriesFollowXdgThenHome) {
  test::ScopedEnv home("HOME", "/home/u");
  {
    test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    // A relative path is not valid in the XDG variables, so it is ignored and the folder under
    // HOME is used, as for a variable without a value.
    test::ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    const auto dirs = DesktopDirs::from_environment();
    EXPECT_EQ(dirs.data_home, "/home/u/.local/share");
    EXPECT_EQ(dirs.config_home, "/home/u/.config");
  }
  test::ScopedEnv data("XDG_DATA_HOME", "/x/data");
  test::ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
  const auto dirs = DesktopDirs::from_environment();
  EXPECT_EQ(dirs.data_home, "/x/data");
  EXPECT_EQ(dirs.config_home, "/x/config");
}

}  // namespace
}  // namespace tolvar
