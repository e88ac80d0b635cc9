// clone_external: a new instance from a copy of a foreign game folder, with what remains after each failure.
#include <gtest/gtest.h>

#include <regex>

#include "services/instance/instance_service.hpp"
#include "services/instance/instance_store.hpp"
#include "services/servers/server_list_file.hpp"
#include "support/sandbox.hpp"
#include "util/command_error.hpp"

namespace tolvar::instance {
namespace {

namespace stdfs = std::filesystem;

// A launcher data folder and the sources to import lie side by side in one temporary folder. The
// members depend on their order: data is built from tmp, and store from data.
struct CloneFixture {
  test::TempDir tmp;
  stdfs::path data = tmp / "data";
  InstanceStore store{data / "instances.json", {}, data};
  std::vector<bool> layouts;  // the vanilla_layout of each copy
  // The flag is noted before copying, so it is kept even if the copy throws. The lambda holds the
  // address of this fixture, which must therefore stay where it was made.
  FolderCopy copy = [this](const stdfs::path& from, const stdfs::path& to, bool vanilla) {
    layouts.push_back(vanilla);
    stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing);
  };

  // Fills the fields by position. The game version and loader given here are the values the first
  // test expects in the stored instance.
  ExternalClone request(std::string name, const stdfs::path& source) {
    return {std::move(name), "1.20.1",     LoaderKind::fabric, "0.15.11",
            std::nullopt,    std::nullopt, std::nullopt,       source};
  }
  // With the error code, a missing instances folder gives an empty list and no exception. Names
  // that start with a dot are listed too, so hidden remains of a copy would be noticed. Sorting
  // removes the unspecified directory order.
  std::vector<std::string> instance_folders() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(data / "instances", ec))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Catches CommandError alone. An exception of another type leaves this function and fails the
// test, so a call passes only if its failure was turned into a CommandError.
CommandError failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return CommandError("", "");
}

TEST(CloneExternal, TwoImportsOfOneFolder) {
  CloneFixture f;
  const stdfs::path source = f.tmp / "Source";
  test::write_text(source / "mods" / "a.jar", "a");
  test::write_text(source / "options.txt", "opts");

  // The name serves two purposes: the folder name is trimmed and its colon becomes "_", while the
  // instance keeps the name exactly as typed, blanks included. The second import finds "My Pack_
  // 1" taken and gets " (2)".
  MinecraftInstance first =
      clone_external(f.store, f.request("  My Pack: 1  ", source), f.copy, "play.test:25565");
  MinecraftInstance second =
      clone_external(f.store, f.request("  My Pack: 1  ", source), f.copy, "play.test:25565");

  EXPECT_EQ(first.game_dir, (f.data / "instances" / "My Pack_ 1").string());
  EXPECT_EQ(second.game_dir, (f.data / "instances" / "My Pack_ 1 (2)").string());
  EXPECT_NE(first.id, second.id);
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(
      first.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first.name, "  My Pack: 1  ");
  EXPECT_EQ(f.store.all(), (std::vector<MinecraftInstance>{first, second}));

  // Starts from the result itself, so a field that is not overwritten below is compared with its
  // own value and proves nothing. That is why last_played, java_path and created_at have checks of
  // their own.
  MinecraftInstance expected = first;
  expected.name = "  My Pack: 1  ";
  expected.minecraft_version = "1.20.1";
  expected.loader = LoaderKind::fabric;
  expected.loader_version = "0.15.11";
  expected.memory_mb = default_memory_mb();
  expected.imported = false;
  expected.total_playtime_secs = 0;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first.last_played, std::nullopt);
  EXPECT_EQ(first.java_path, std::nullopt);
  EXPECT_GT(first.created_at, 1'700'000'000u);

  const stdfs::path dir = first.game_dir;
  EXPECT_EQ(test::read_text(dir / "mods" / "a.jar"), "a");
  EXPECT_EQ(test::read_text(dir / "options.txt"), "opts");
  // The source held only mods, so the other folders must have been added after the copy.
  for (const char* sub : {"mods", "config", "resourcepacks", "shaderpacks", "saves", "mods/.disabled",
                          "resourcepacks/.disabled", "shaderpacks/.disabled"})
    EXPECT_TRUE(stdfs::is_directory(dir / sub)) << sub;
  // The source had no server list. The single entry comes from the address passed as the last
  // argument.
  auto servers = servers::read_server_list(dir);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "Tolvar World");
  EXPECT_EQ(servers[0].ip, "play.test:25565");
  EXPECT_EQ(f.layouts, (std::vector<bool>{false, false}));
}

TEST(CloneExternal, VanillaLayoutIsAProfileFileAtTheTop) {
  CloneFixture f;
  const std::pair<const char*, bool> cases[] = {
      {"launcher_profiles.json", true},
      {"launcher_profiles_microsoft_store.json", true},
      {"launcher_profiles.json/", false},  // a folder of that name
      {"sub/launcher_profiles.json", false},
  };
  for (const auto& [marker, vanilla] : cases) {
    // Each clone adds one entry to layouts, so its size gives every round a fresh source folder,
    // from src-0 to src-3.
    const stdfs::path source = f.tmp / ("src-" + std::to_string(f.layouts.size()));
    if (std::string_view(marker).ends_with("/"))
      stdfs::create_directories(source / marker);
    else
      test::write_text(source / marker, "{}");
    clone_external(f.store, f.request("V", source), f.copy, "x:1");
    EXPECT_EQ(f.layouts.back(), vanilla) << marker;
  }
}

TEST(CloneExternal, RefusalsAndFailuresLeaveNoFolder) {
  CloneFixture f;
  test::write_text(f.tmp / "file.txt", "x");
  const stdfs::path source = f.tmp / "Source";
  test::write_text(source / "options.txt", "x");

  // The name consists of a space, a tab and an ideographic space, so blanks outside ASCII count
  // too. The source is missing as well, and the error shows that the name is checked first.
  CommandError blank = failure_of(
      [&] { clone_external(f.store, f.request(" \t\xE3\x80\x80", f.tmp / "missing"), f.copy, "x:1"); });
  EXPECT_EQ(blank.message, "Give the instance a name.");
  EXPECT_EQ(blank.technical, "empty instance name");

  // The path exists but is a plain file, which is refused like a missing folder.
  CommandError missing =
      failure_of([&] { clone_external(f.store, f.request("A", f.tmp / "file.txt"), f.copy, "x:1"); });
  EXPECT_EQ(missing.message, "That folder doesn't exist.");
  EXPECT_EQ(missing.technical, "clone_external source not found: " + (f.tmp / "file.txt").string());
  EXPECT_FALSE(missing.retryable);

  // Leaves a file behind before it throws, so there is something to clean up. Its CommandError
  // must reach the caller unchanged.
  FolderCopy failing = [](const stdfs::path&, const stdfs::path& to, bool) {
    test::write_text(to / "partial.txt", "x");
    throw CommandError(ErrorKind::file, "A file operation failed.", "disk full");
  };
  CommandError copy = failure_of([&] { clone_external(f.store, f.request("A", source), failing, "x:1"); });
  EXPECT_EQ(copy.technical, "disk full");

  // Not a CommandError: the caller must get a general message, with the original text kept as the
  // technical detail.
  FolderCopy crashing = [](const stdfs::path&, const stdfs::path&, bool) {
    throw std::runtime_error("worker lost");
  };
  CommandError crashed =
      failure_of([&] { clone_external(f.store, f.request("A", source), crashing, "x:1"); });
  EXPECT_EQ(crashed.message, "Couldn't copy this instance.");
  EXPECT_EQ(crashed.technical, "worker lost");

  // The data folder inside the source: the source is refused.
  CommandError own =
      failure_of([&] { clone_external(f.store, f.request("A", f.tmp.path()), f.copy, "x:1"); });
  // The source here is the parent of the data folder, so a recursive copy would take in its own
  // destination.
  EXPECT_EQ(own.message, "This folder holds the launcher's own data, so it can't be imported.");
  EXPECT_EQ(own.technical, "clone_external source contains the destination");

  // instances.json cannot be written.
  stdfs::create_directories(f.data / "instances.json");
  // A folder now stands where the file should be written, so saving the instance fails and the new
  // game folder must go too.
  CommandError store = failure_of([&] { clone_external(f.store, f.request("A", source), f.copy, "x:1"); });
  EXPECT_EQ(store.message, "A file operation failed.");

  // Checked once after all six failures, so a leftover from any of them fails the test.
  EXPECT_TRUE(f.instance_folders().empty());
  EXPECT_TRUE(f.store.all().empty());
}

}  // namespace
}  // namespace tolvar::instance
