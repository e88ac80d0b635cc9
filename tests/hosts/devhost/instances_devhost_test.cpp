// The instance commands end to end: the real tolvar-devhost with a temporary HOME, driven over its loopback
// bridge, with the files it leaves checked by independent tools (the Java runtime's reader, unzip).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <cstdio>
#include <regex>

#include "support/sandbox.hpp"
#include "support/stored_layouts.hpp"

// Starts the devhost as a child process on a throwaway home folder and sends it commands by HTTP
// POST. Devhost learns the port and token from the child's first output line, and invoke() needs
// both, so ready() must hold before a command is sent. The first test takes instances through
// creation, a restart, editing, copying, export, icons and deletion; the second tries export
// destinations that must be refused. Both compare the replies with what is really on disk.
extern char** environ;

namespace tolvar {
namespace {

namespace stdfs = std::filesystem;

using test::run_capture;

// One running tolvar-devhost with HOME pointed at `home`.
class Devhost {
 public:
  // Spawns the child with its stdout on a pipe, then blocks until it has printed one line or
  // closed the pipe. A failure at any step leaves port_ at 0, which ready() reports.
  explicit Devhost(const stdfs::path& home) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env_text = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    // These pointers reach into env_text, so that vector must stay unchanged until the spawn is
    // done.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = std::string(TOLVAR_BINARY_DIR) + "/bin/tolvar-devhost";
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, a child that dies without printing a newline ends the
    // loop by end of file; otherwise read() would wait for ever.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+)/\?token=(\S+))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  // Waits until the child has really gone, so the next devhost on the same home, or the removal of
  // the folder, doesn't overlap with it.
  ~Devhost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return port_ > 0; }

  // The reply envelope {ok, value | error}.
  Json invoke(const std::string& cmd, const Json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    auto res = client.Post("/__tolvar/invoke", {{"X-Tolvar-Token", token_}},
                           json::dump_compact(Json{{"cmd", cmd}, {"args", args}}), "application/json");
    if (!res || res->status != 200) return Json{{"ok", false}, {"error", "transport failure"}};
    return json::parse_strict(res->body);
  }
  Json value(const std::string& cmd, const Json& args) {
    Json envelope = invoke(cmd, args);
    // A refused command marks the test as failed but doesn't stop it, so later checks may fail as
    // well.
    EXPECT_TRUE(envelope["ok"].get<bool>()) << cmd << " " << envelope.dump();
    return envelope["value"];
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// With `existing` left null the launcher makes the game folder itself; a path makes the instance
// use a folder that is already there.
Json instances_create_request(const std::string& name, Json existing = nullptr) {
  return Json{{"request",
               {{"name", name},
                {"minecraft_version", "1.21.1"},
                {"loader", "vanilla"},
                {"loader_version", nullptr},
                {"java_path", nullptr},
                {"existing_game_dir", std::move(existing)}}}};
}

TEST(InstancesThroughDevhost, LifecycleLeavesFilesOtherToolsAccept) {
  test::TempDir home;
  const stdfs::path data = home / ".local/share/com.tolvarlauncher.app";
  Json made;
  {
    // The inner scope ends this devhost, so instances.json can be edited below before a second one
    // starts.
    Devhost host(home.path());
    ASSERT_TRUE(host.ready());
    made = host.value("create_instance", instances_create_request("Survival"));
    EXPECT_EQ(stdfs::path(made["game_dir"].get<std::string>()), data / "instances" / "Survival");
    // The same name again is accepted, but its folder gets a number instead of sharing the first
    // one.
    Json again = host.value("create_instance", instances_create_request("Survival"));
    EXPECT_EQ(stdfs::path(again["game_dir"].get<std::string>()), data / "instances" / "Survival (2)");
  }
  const stdfs::path dir = made["game_dir"].get<std::string>();
  for (const char* sub :
       {"mods/.disabled", "resourcepacks/.disabled", "shaderpacks/.disabled", "saves", "config"})
    EXPECT_TRUE(stdfs::is_directory(dir / sub)) << sub;

  int status = 0;
  std::string reader = std::string(TOLVAR_FIXTURES_DIR) + "/instance/ReadServersDat.java";
  std::string servers =
      run_capture("java '" + reader + "' '" + (dir / "servers.dat").string() + "'", &status);
  EXPECT_EQ(status, 0) << servers;
  // regex_match covers the whole output, so servers.dat must hold exactly one entry.
  EXPECT_TRUE(std::regex_match(servers, std::regex("Tolvar World\t[a-z0-9.-]+:2504\n"))) << servers;

  // instances.json: two-space JSON, 25 keys in order. Give the first instance some playtime while no
  // launcher runs, as a finished game would have.
  std::string stored_text = test::read_text(data / "instances.json");
  Json stored = json::parse_strict(stored_text);
  // Parsing and printing again must give the same bytes, which checks the layout as well as the
  // content.
  EXPECT_EQ(stored_text, json::dump_pretty(stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(test::keys_of(stored[0]), test::kInstanceRecordKeys);
  stored[0]["total_playtime_secs"] = 7200;
  test::write_text(data / "instances.json", json::dump_pretty(stored));

  Devhost host(home.path());
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.value("list_instances", Json::object()).size(), 2u);
  Json page = host.value("get_instance", {{"id", made["id"]}});
  EXPECT_EQ(page["total_playtime_secs"], 7200);
  // Playtime belongs to the launcher: the 60 sent here must be ignored and the stored 7200 kept,
  // while the edited notes are taken over.
  page["total_playtime_secs"] = 60;
  page["notes"] = "edited";
  Json updated = host.value("update_instance", {{"instance", page}});
  EXPECT_EQ(updated["total_playtime_secs"], 7200);
  EXPECT_EQ(updated["notes"], "edited");

  test::write_text(dir / "saves" / "World" / "level.dat", "level");
  Json copy = host.value("duplicate_instance", {{"id", made["id"]}, {"newName", "Survival (copy)"}});
  EXPECT_EQ(test::read_text(stdfs::path(copy["game_dir"].get<std::string>()) / "saves/World/level.dat"),
            "level");

  const stdfs::path zip = home / "Survival.zip";
  host.value("export_instance", {{"id", made["id"]}, {"destPath", zip.string()}});
  // unzip -t checks the data of the entries and prints their names, so one run proves both that
  // the archive is sound and that the world is in it.
  std::string tested = run_capture("unzip -t '" + zip.string() + "'", &status);
  EXPECT_EQ(status, 0) << tested;
  EXPECT_NE(tested.find("saves/World/level.dat"), std::string::npos);

  // 8 signature bytes plus 2,097,152 make a file 8 bytes over 2 MiB. It begins like a real PNG, so
  // size is the reason for the refusal, not type.
  test::write_text(home / "big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2'097'152, 'x'));
  test::write_text(home / "note.txt", "not a picture");
  EXPECT_EQ(host.invoke("set_instance_icon",
                        {{"id", made["id"]}, {"filePath", (home / "big.png").string()}})["error"]["message"],
            "That image is too large. Pick one under 2 MB.");
  EXPECT_EQ(host.invoke("set_instance_icon",
                        {{"id", made["id"]}, {"filePath", (home / "note.txt").string()}})["error"]["message"],
            "Choose a PNG, JPEG, GIF, or WebP image.");

  test::TempDir user;
  test::write_text(user / "options.txt", "mine");
  Json external = host.value("create_instance", instances_create_request("Mine", user.path().string()));
  // Both calls ask for the files to be deleted, but just the folder the launcher made may go; the
  // user's own folder must survive.
  host.value("delete_instance", {{"id", made["id"]}, {"deleteFiles", true}});
  host.value("delete_instance", {{"id", external["id"]}, {"deleteFiles", true}});
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_EQ(test::read_text(user / "options.txt"), "mine");
  // Survival, Survival (2), the copy and Mine make four; two deletions leave two.
  EXPECT_EQ(host.value("list_instances", Json::object()).size(), 2u);
}

TEST(InstancesThroughDevhost, ExportNeverWritesOverTheLaunchersOwnFiles) {
  test::TempDir home;
  const stdfs::path data = home / ".local/share/com.tolvarlauncher.app";
  Devhost host(home.path());
  ASSERT_TRUE(host.ready());
  const Json made = host.value("create_instance", instances_create_request("Exported"));
  const stdfs::path game = made["game_dir"].get<std::string>();
  test::write_text(data / "settings.json", "{}");
  test::write_text(game / "tolvar_mods.json", "[]");
  // Reaches the data folder by another name, which a plain comparison of path text would miss.
  stdfs::create_directory_symlink(data, home / "data-link");
  const stdfs::path relative = "relative-export.zip";  // the devhost shares this process's folder

  struct Case {
    stdfs::path dest;
    stdfs::path kept;  // a file that keeps its bytes, or nothing made at `dest`
  };
  // An existing file must keep its content and a new name must not appear. The last row writes the
  // tolvar_ prefix in capitals.
  const std::vector<Case> cases = {{relative, stdfs::current_path() / relative},
                                   {data / "settings.json", data / "settings.json"},
                                   {home / "data-link" / "instances.json", data / "instances.json"},
                                   {data / "instances" / "other.zip", data / "instances" / "other.zip"},
                                   {game / "tolvar_mods.json", game / "tolvar_mods.json"},
                                   {game / "TOLVAR_mod_profiles.json", game / "TOLVAR_mod_profiles.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    // An empty string stands for "no such file"; that works because the files that do exist here
    // aren't empty.
    const std::string before = stdfs::exists(c.kept) ? test::read_text(c.kept) : "";
    const Json answer = host.invoke("export_instance", {{"id", made["id"]}, {"destPath", c.dest.string()}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"]["message"], "Couldn't export this instance.");
    if (before.empty()) {
      EXPECT_FALSE(stdfs::exists(c.kept));
    } else {
      EXPECT_EQ(test::read_text(c.kept), before);
    }
  }
  // Outside the data folder and inside the game folder an export is written.
  for (const stdfs::path& dest : {home / "out.zip", game / "inside.zip"}) {
    // The game folder lies under the data folder's instances, so inside.zip is an exception to the
    // rule that refuses other.zip one level up.
    host.value("export_instance", {{"id", made["id"]}, {"destPath", dest.string()}});
    EXPECT_EQ(test::read_text(dest).substr(0, 2), "PK") << dest;
  }
}

}  // namespace
}  // namespace tolvar
