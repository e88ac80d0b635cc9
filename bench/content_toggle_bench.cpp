// bench_content_toggle: an instance with 2,000 recorded mods (--records), each with its file in mods/, called
// through the devhost's loopback transport as the pages call it (POST /__tolvar/invoke with its token, one
// keep-alive connection), against a peer that does the same work plainly: a cpp-httplib server on a thread
// of this process, answering the same requests over a copy of the game folder on the same disk. It reads
// tolvar_mods.json, parses it with nlohmann::ordered_json and dumps it (the list); for a change it also
// flips the flags, moves each file without replacing one (renameat2) and writes the records back in the
// same two-space layout as ours does (temporary file, fsync, rename, fsync of the folder).
// Figures, medians of rounds whose order turns:
//   - list_installed_mods against read, parse and dump, and beside them the floor of the file's bytes read
//     and sent as they are;
//   - --sample items (100 by default) turned off one set_mod_enabled call each, against as many single
//     rewrites plus moves; the per-call figure is that pass over its calls (with --sample at half the
//     records, the call below is also set beside that pass);
//   - half of the items turned off in one set_mods_enabled call, against one read, the moves and one write.
// Only each request and its answer are timed. Every answer is checked, both sides' lists against the same
// records, and after every change each record's stored flag and where its file lies, on both sides; each
// pass is undone, untimed and checked, before the next. Prints each figure beside its peer and whether its
// target is met (the list and one call within 1.5x of the peer, the half in 1 s or less); judges no figure,
// exits 1 when a side failed or did not do its work.
//
//   bench_content_toggle [--records N] [--sample N] [--list-runs N] [--rounds N]
#include <fcntl.h>
#include <httplib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/dispatcher.hpp"
#include "commands/command_table.hpp"
#include "devhost_server.hpp"
#include "harness/bench_harness.hpp"
#include "services/instance/instance_store.hpp"
#include "services/mods/installed_content.hpp"
#include "support/sandbox.hpp"
#include "util/thread_pool.hpp"

namespace {

using namespace tolvar;
namespace stdfs = std::filesystem;

// A side that failed or did not do its work.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_whole(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string());
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The whole of `text` as `path`, as durably as ours writes it: a new file synced, renamed over, the folder
// synced.
void write_durably(const stdfs::path& path, const std::string& text) {
  const stdfs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot replace " + path.string());
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The devhost's transport over the test app's state, on a thread of its own.
class Devhost {
 public:
  explicit Devhost(AppState& state)
      : dispatcher_(command_table(), &state, ThreadPool::shared()),
        server_(dispatcher_, events_, DevhostServer::make_token()) {
    port_ = server_.bind(0);
    if (port_ <= 0) throw Failure("the devhost cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.run(); });
  }
  ~Devhost() {
    server_.stop();
    thread_.join();
  }
  Devhost(const Devhost&) = delete;
  Devhost& operator=(const Devhost&) = delete;
  int port() const { return port_; }
  httplib::Headers headers() const {
    return {{"X-Tolvar-Token", server_.token()}, {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  }

 private:
  EventBroadcaster events_;
  Dispatcher dispatcher_;
  DevhostServer server_;
  std::thread thread_;
  int port_ = 0;
};

// The peer: the same commands over its own game folder, done plainly (see the top of this file).
class PlainPeer {
 public:
  explicit PlainPeer(stdfs::path game_dir)
      : game_dir_(std::move(game_dir)), server_([this](httplib::Server& s) {
          s.Post("/__tolvar/invoke",
                 [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          // The list's floor: the file's bytes as they are, read and sent.
          s.Post("/bytes", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true,\"value\":" + read_whole(game_dir_ / "tolvar_mods.json") + "}",
                            "application/json");
          });
        }) {}
  int port() const { return server_.port(); }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    try {
      const Json call = Json::parse(req.body);
      const std::string& cmd = call.at("cmd").get_ref<const std::string&>();
      const Json& args = call.at("args");
      const stdfs::path records_path = game_dir_ / "tolvar_mods.json";
      Json records = Json::parse(read_whole(records_path));
      if (cmd == "list_installed_mods") {
        res.set_content("{\"ok\":true,\"value\":" + records.dump() + "}", "application/json");
        return;
      }
      Json changes = Json::array();
      if (cmd == "set_mod_enabled") {
        changes.push_back({{"mod_id", args.at("modId")}, {"enabled", args.at("enabled")}});
      } else if (cmd == "set_mods_enabled") {
        changes = args.at("changes");
      } else {
        throw std::runtime_error("unknown command " + cmd);
      }
      std::unordered_map<std::string, Json*> by_id;
      for (Json& record : records) by_id.emplace(record.at("id").get<std::string>(), &record);
      const stdfs::path on_dir = game_dir_ / "mods";
      const stdfs::path off_dir = on_dir / ".disabled";
      if (::mkdir(off_dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + off_dir.string());
      Json outcomes = Json::array();
      for (const Json& change : changes) {
        const auto found = by_id.find(change.at("mod_id").get<std::string>());
        if (found == by_id.end()) throw std::runtime_error("no record " + change.at("mod_id").dump());
        Json& record = *found->second;
        const bool enabled = change.at("enabled").get<bool>();
        const bool changed = record.at("enabled").get<bool>() != enabled;
        if (changed) {
          const std::string& name = record.at("file_name").get_ref<const std::string&>();
          const stdfs::path from = (enabled ? off_dir : on_dir) / name;
          const stdfs::path to = (enabled ? on_dir : off_dir) / name;
          if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            throw std::runtime_error("cannot move " + from.string() + ": " + std::strerror(errno));
          record["enabled"] = enabled;
        }
        outcomes.push_back({{"mod_id", change.at("mod_id")}, {"error", nullptr}, {"changed", changed}});
      }
      write_durably(records_path, records.dump(2));
      const Json value = cmd == "set_mod_enabled" ? Json(nullptr) : outcomes;
      res.set_content("{\"ok\":true,\"value\":" + value.dump() + "}", "application/json");
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content(e.what(), "text/plain");
    }
  }

  stdfs::path game_dir_;
  bench::LoopbackServer server_;
};

// One keep-alive connection to a side, sending commands as the pages do.
class Caller {
 public:
  Caller(std::string name, int port, httplib::Headers headers, std::string path = "/__tolvar/invoke")
      : name_(std::move(name)),
        client_("127.0.0.1", port),
        headers_(std::move(headers)),
        path_(std::move(path)) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    client_.set_read_timeout(300, 0);
  }
  // Sends one command and adds the time of the request and its answer (only) to `seconds`; answers the
  // envelope's value. Throws Failure on no answer, a status other than 200 or an envelope that is not ok.
  Json call(const std::string& cmd, const Json& args, double& seconds, std::size_t* size = nullptr) {
    const std::string body = json::dump_compact(Json{{"cmd", cmd}, {"args", args}});
    const auto start = bench::Clock::now();
    const auto res = client_.Post(path_, headers_, body, "application/json");
    seconds += bench::seconds_since(start);
    if (!res || res->status != 200)
      throw Failure(name_ + ": " + cmd + " got no answer (" + (res ? std::to_string(res->status) : "none") +
                    (res ? ": " + res->body.substr(0, 200) : std::string()) + ")");
    Json envelope = Json::parse(res->body);
    if (envelope["ok"] != true) throw Failure(name_ + ": " + cmd + " failed: " + res->body.substr(0, 400));
    if (size) *size = res->body.size();
    return std::move(envelope["value"]);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  httplib::Client client_;
  httplib::Headers headers_;
  std::string path_;
};

mods::InstalledMod record(int n) {
  const std::string i = std::to_string(n);
  mods::InstalledMod mod;
  mod.id = mods::new_record_id();
  mod.project_id = "P" + i;
  mod.version_id = "V" + i;
  mod.name = "Mod number " + i;
  mod.version_number = "1.2." + i;
  mod.loader = "fabric";
  mod.minecraft_version = "1.21.1";
  mod.author = "author-" + i;
  mod.description = "A mod that adds a few blocks, an item or two and a config screen (" + i + ").";
  mod.icon_url = "https://cdn.example/data/P" + i + "/icon.png";
  mod.file_name = "mod-" + i + "-1.2." + i + ".jar";
  mod.installed_at = 1'700'000'000 + n;
  mod.dependencies = {{"P-api", std::nullopt, content::DependencyType::required, "Some API", std::nullopt},
                      {"P-lib", std::nullopt, content::DependencyType::optional, std::nullopt, std::nullopt}};
  mod.sha1 = std::string(40, 'a');
  return mod;
}

// Throws Failure unless the first `off` of `mods` are turned off in `game_dir` (stored flag false, file in
// mods/.disabled and not in mods/) and every other one is on, as its records file stores them.
void expect_placed(const std::string& side, const stdfs::path& game_dir,
                   const std::vector<mods::InstalledMod>& mods, int off) {
  const Json stored = Json::parse(read_whole(game_dir / "tolvar_mods.json"));
  if (stored.size() != mods.size())
    throw Failure(side + ": the records file holds " + std::to_string(stored.size()) + " records, not " +
                  std::to_string(mods.size()));
  std::unordered_map<std::string, bool> flags;
  for (const Json& m : stored) flags[m.at("id").get<std::string>()] = m.at("enabled").get<bool>();
  const stdfs::path on_dir = game_dir / "mods";
  const stdfs::path off_dir = on_dir / ".disabled";
  int wrong = 0;
  std::string first;
  for (int n = 0; n < static_cast<int>(mods.size()); ++n) {
    const bool enabled = n >= off;
    const auto& file = mods[n].file_name;
    const auto flag = flags.find(mods[n].id);
    if (flag == flags.end() || flag->second != enabled || stdfs::exists(on_dir / file) != enabled ||
        stdfs::exists(off_dir / file) == enabled) {
      if (wrong++ == 0) first = file + " is not " + (enabled ? "on" : "off");
    }
  }
  if (wrong)
    throw Failure(side + ": " + std::to_string(wrong) + " item(s) not moved or not recorded as asked (" +
                  first + ")");
}

// Throws Failure unless a set_mods_enabled answer holds one outcome per change, each without an error and
// with `changed` as expected.
void expect_outcomes(const std::string& side, const Json& outcomes, std::size_t count, bool changed) {
  if (!outcomes.is_array() || outcomes.size() != count)
    throw Failure(side + ": set_mods_enabled answered " + std::to_string(outcomes.size()) + " outcomes");
  for (const Json& o : outcomes) {
    if (!o.at("error").is_null() || o.at("changed") != changed)
      throw Failure(side + ": set_mods_enabled outcome " + o.dump());
  }
}

const char* verdict(bool met) {
  return met ? "met" : "missed";
}

int run(int argc, char** argv) {
  const int records = std::max(2, bench::int_flag(argc, argv, "--records", 2000));
  const int half = records / 2;
  const int sample = std::clamp(bench::int_flag(argc, argv, "--sample", 100), 1, records);
  const int list_runs = std::max(1, bench::int_flag(argc, argv, "--list-runs", 7));
  const int rounds = std::max(1, bench::int_flag(argc, argv, "--rounds", 5));

  test::TestApp app;
  instance::MinecraftInstance inst;
  inst.id = "toggle";
  inst.name = "toggle";
  inst.minecraft_version = "1.21.1";
  inst.loader = instance::LoaderKind::fabric;
  inst.loader_version = "0.16.0";
  inst.game_dir = (app.home / "toggle").string();
  const stdfs::path ours_dir = inst.game_dir;
  const stdfs::path peer_dir = app.home / "peer";
  stdfs::create_directories(ours_dir / "mods");
  stdfs::create_directories(peer_dir / "mods");
  instance::upsert_instance(*app.state->instance_store, inst);

  std::vector<mods::InstalledMod> mods;
  for (int n = 0; n < records; ++n) {
    mods.push_back(record(n));
    for (const auto& dir : {ours_dir, peer_dir})
      test::write_text(dir / "mods" / mods.back().file_name, "jar " + std::to_string(n));
  }
  mods::save_installed_mods(inst, mods);
  stdfs::copy_file(mods::installed_mods_path(inst.game_dir), peer_dir / "tolvar_mods.json");
  const auto size = stdfs::file_size(mods::installed_mods_path(inst.game_dir));
  const Json all_on = mods::serialize_installed_mod_list(mods);

  Devhost devhost(*app.state);
  PlainPeer peer_server(peer_dir);
  Caller ours("ours", devhost.port(), devhost.headers());
  Caller peer("peer", peer_server.port(), {});
  Caller bytes("the file's bytes", peer_server.port(), {}, "/bytes");
  const Json on_instance = {{"instanceId", inst.id}};
  expect_placed(ours.name(), ours_dir, mods, 0);
  expect_placed(peer.name(), peer_dir, mods, 0);

  // The list: each answer must be the records as stored.
  std::size_t answer_bytes = 0;  // ours'
  const auto list_side = [&](Caller& side) {
    return [&](int) {
      double seconds = 0;
      if (side.call("list_installed_mods", on_instance, seconds, &side == &ours ? &answer_bytes : nullptr) !=
          all_on)
        throw Failure(side.name() + ": list_installed_mods answered other records than those stored");
      return seconds;
    };
  };
  std::printf("list_installed_mods at %d records (%ju KiB file):\n", records,
              static_cast<std::uintmax_t>(size / 1024));
  const auto list = bench::median_rounds(list_runs, {{"list_installed_mods", list_side(ours)},
                                                     {"read, parse and dump", list_side(peer)},
                                                     {"the file sent as it is", list_side(bytes)}});

  // Turning items off and back on, each side on its own folder; `off_pass` is timed, the undo is not.
  const auto changes = [&](int count, bool enabled) {
    Json list = Json::array();
    for (int n = 0; n < count; ++n) list.push_back({{"mod_id", mods[n].id}, {"enabled", enabled}});
    return Json{{"instanceId", inst.id}, {"changes", std::move(list)}};
  };
  const auto undo = [&](Caller& side, const stdfs::path& dir, int count) {
    double untimed = 0;
    expect_outcomes(side.name(), side.call("set_mods_enabled", changes(count, true), untimed), count, true);
    expect_placed(side.name(), dir, mods, 0);
  };
  const auto one_by_one = [&](Caller& side, const stdfs::path& dir) {
    return [&, dir](int) {
      double seconds = 0;
      for (int n = 0; n < sample; ++n) {
        const Json answer = side.call(
            "set_mod_enabled", {{"instanceId", inst.id}, {"modId", mods[n].id}, {"enabled", false}}, seconds);
        if (!answer.is_null()) throw Failure(side.name() + ": set_mod_enabled answered " + answer.dump());
      }
      expect_placed(side.name(), dir, mods, sample);
      undo(side, dir, sample);
      return seconds;
    };
  };
  std::printf("%d items turned off one set_mod_enabled call each:\n", sample);
  const auto single =
      bench::median_rounds(rounds, {{"set_mod_enabled", one_by_one(ours, ours_dir)},
                                    {"a rewrite and a move each", one_by_one(peer, peer_dir)}});

  const Json off = changes(half, false);
  const auto bulk_side = [&](Caller& side, const stdfs::path& dir) {
    return [&, dir](int) {
      double seconds = 0;
      expect_outcomes(side.name(), side.call("set_mods_enabled", off, seconds), half, true);
      expect_placed(side.name(), dir, mods, half);
      undo(side, dir, half);
      return seconds;
    };
  };
  std::printf("%d of %d items turned off in one set_mods_enabled call:\n", half, records);
  const auto bulk =
      bench::median_rounds(rounds, {{"set_mods_enabled", bulk_side(ours, ours_dir)},
                                    {"one read, the moves and one write", bulk_side(peer, peer_dir)}});

  const double list_ratio = list[0].median() / list[1].median();
  std::printf(
      "list_installed_mods, %d records (%ju KiB file, %zu KiB answer), medians of %d rounds: %s; read, parse "
      "and dump %s; %.2fx (target 1.5x or less: %s); the file sent as it is %s\n",
      records, static_cast<std::uintmax_t>(size / 1024), answer_bytes / 1024, list_runs,
      bench::seconds_text(list[0].median()).c_str(), bench::seconds_text(list[1].median()).c_str(),
      list_ratio, verdict(list_ratio <= 1.5), bench::seconds_text(list[2].median()).c_str());
  const double ours_call = single[0].median() / sample;
  const double peer_call = single[1].median() / sample;
  std::printf(
      "set_mod_enabled at %d records, %d calls a round, medians of %d rounds: %s (%s a call); a rewrite and "
      "a "
      "move each %s (%s a call); %.2fx (target 1.5x or less: %s)\n",
      records, sample, rounds, bench::seconds_text(single[0].median()).c_str(),
      bench::seconds_text(ours_call).c_str(), bench::seconds_text(single[1].median()).c_str(),
      bench::seconds_text(peer_call).c_str(), ours_call / peer_call, verdict(ours_call <= 1.5 * peer_call));
  // Set beside the one-by-one pass only when that pass turned off as many items.
  char against_single[64] = "";
  if (sample == half)
    std::snprintf(against_single, sizeof against_single, "; %.1fx faster than one call each",
                  single[0].median() / bulk[0].median());
  std::printf(
      "%d of %d items turned off in one set_mods_enabled call, medians of %d rounds: %s (target 1 s or less: "
      "%s%s); one read, the moves and one write %s; %.2fx\n",
      half, records, rounds, bench::seconds_text(bulk[0].median()).c_str(), verdict(bulk[0].median() <= 1.0),
      against_single, bench::seconds_text(bulk[1].median()).c_str(), bulk[0].median() / bulk[1].median());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--records", "--sample", "--list-runs", "--rounds"}, {},
                     "bench_content_toggle [--records N] [--sample N] [--list-runs N] [--rounds N]");
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_content_toggle: %s\n", e.what());
    return 1;
  }
}
