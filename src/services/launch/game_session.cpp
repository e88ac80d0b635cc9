#include "services/launch/game_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/child_process.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"
#include "util/utf8.hpp"

namespace tolvar::launch {
namespace {

// How long the tracker waits for the readers to drain the pipes before it scans the log for a crash banner.
constexpr auto kReaderDrainLimit = std::chrono::seconds(3);

// Sends an event; a failure is logged, as the game goes on either way.
void emit_or_log(EventSink& events, const char* name, const Json& payload) {
  try {
    events.emit(name, payload);
  } catch (...) {
    log::warn("launch", std::string("cannot send ") + name + ": " + describe_current_failure());
  }
}

// Drops a character whose last bytes fell past a cut, so the kept beginning does not end in U+FFFD.
void drop_split_character(std::string& bytes) {
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t needs = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (needs > back) bytes.resize(bytes.size() - back);
    return;
  }
}

// The longest end of `text` that begins one of `masked`: what is left of a masked text cut in two.
std::size_t masked_beginning_at_end(std::string_view text, const std::vector<std::string>& masked) {
  std::size_t longest = 0;
  for (const std::string_view secret : masked) {
    if (secret.empty()) continue;
    // A whole one was masked already, so only a shorter end can begin one.
    std::size_t at = text.size() - std::min(secret.size() - 1, text.size());
    for (at = text.find(secret.front(), at); at != std::string_view::npos;
         at = text.find(secret.front(), at + 1)) {
      if (secret.starts_with(text.substr(at))) {
        longest = std::max(longest, text.size() - at);
        break;
      }
    }
  }
  return longest;
}

// Counts the readers still running so the tracker can wait for them (bounded).
struct ReaderLatch {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  void done() {
    std::lock_guard lock(mutex);
    --running;
    cv.notify_all();
  }
  void wait_for_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return running <= 0; });
  }
};

// Hands every line of the game to the captured log and the pages, and stdout lines to the output hook.
class LineDelivery {
 public:
  LineDelivery(std::string id, std::shared_ptr<RunningGames> registry, std::shared_ptr<EventSink> events,
               const GameHooks& hooks, std::vector<std::string> masked)
      : id_(std::move(id)),
        registry_(std::move(registry)),
        events_(std::move(events)),
        hooks_(hooks),
        masked_(std::move(masked)) {}

  void deliver(GameLine game_line, const char* stream) {
    // A game or mod that prints its arguments would show the session's token everywhere below.
    std::string line = finish_line(std::move(game_line), masked_);
    if (std::string_view(stream) == kStdout && hooks_.on_stdout_line) {
      try {
        hooks_.on_stdout_line(id_, line);
      } catch (...) {
        // One log line per kind of failure, not one per game line; the line itself is never logged.
        if (!std::exchange(hook_failure_logged_, true))
          log::warn("launch", "game output handler of " + id_ + " failed: " + describe_current_failure());
      }
    }
    registry_->append_captured_log(id_, line, stream);
    try {
      Json payload = Json::object();
      payload["instance_id"] = id_;
      payload["line"] = line;
      payload["stream"] = stream;
      events_->emit(kGameLogEvent, payload);
    } catch (...) {
      if (!std::exchange(emit_failure_logged_, true))
        log::warn("launch", "cannot send the game's lines of " + id_ + ": " + describe_current_failure());
    }
  }

  static constexpr const char* kStdout = "stdout";
  static constexpr const char* kStderr = "stderr";

 private:
  std::string id_;
  std::shared_ptr<RunningGames> registry_;
  std::shared_ptr<EventSink> events_;
  const GameHooks& hooks_;
  std::vector<std::string> masked_;
  bool hook_failure_logged_ = false;
  bool emit_failure_logged_ = false;
};

// Reads both streams in the order the game wrote them until it has ended and its output is drained.
void pump_ordered(OrderedOutput& output, LineDelivery& delivery, const std::string& id) {
  LineSplitter out_lines;
  LineSplitter err_lines;
  OutputStream stream = OutputStream::out;
  std::string bytes;
  while (output.next(stream, bytes)) {
    const bool is_out = stream == OutputStream::out;
    for (auto& line : (is_out ? out_lines : err_lines).feed(bytes))
      delivery.deliver(std::move(line), is_out ? LineDelivery::kStdout : LineDelivery::kStderr);
  }
  if (!output.error().empty())
    log::warn("launch", "reading the game's output of " + id + " failed: " + output.error());
  if (auto last = out_lines.finish()) delivery.deliver(std::move(*last), LineDelivery::kStdout);
  if (auto last = err_lines.finish()) delivery.deliver(std::move(*last), LineDelivery::kStderr);
}

std::vector<std::string> joined_env(const instance::MinecraftInstance& instance, const std::string& java,
                                    const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += args[i];
  }
  return {instance.name, instance.id, instance.game_dir, instance.game_dir, java, joined};
}

}  // namespace

std::string mask_texts(std::string line, const std::vector<std::string>& masked) {
  for (const auto& text : masked) {
    if (text.empty()) continue;
    for (auto at = line.find(text); at != std::string::npos; at = line.find(text, at + 8))
      line.replace(at, text.size(), "********");
  }
  return line;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  return utf8::lossy_per_byte(bytes);
}

void LineSplitter::take(std::string_view part) {
  length_ += part.size();
  if (pending_.size() < keep_) pending_.append(part.substr(0, keep_ - pending_.size()));
  if (!part.empty()) last_ = part.back();
}

GameLine LineSplitter::close(bool line_end) {
  if (line_end && length_ > 0 && last_ == '\r') {
    if (pending_.size() == length_) pending_.pop_back();
    --length_;
  }
  GameLine line;
  line.length = length_;
  line.cut = pending_.size() < length_;
  if (line.cut) drop_split_character(pending_);
  line.text = decode_utf8_lossy(pending_);
  pending_.clear();
  length_ = 0;
  last_ = 0;
  return line;
}

std::vector<GameLine> LineSplitter::feed(std::string_view bytes) {
  std::vector<GameLine> lines;
  std::size_t start = 0;
  for (auto nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    take(bytes.substr(start, nl - start));
    lines.push_back(close(true));
    start = nl + 1;
  }
  take(bytes.substr(start));
  return lines;
}

std::optional<GameLine> LineSplitter::finish() {
  if (length_ == 0) return std::nullopt;
  return close(false);
}

std::string finish_line(GameLine line, const std::vector<std::string>& masked) {
  std::string text = mask_texts(std::move(line.text), masked);
  // Lossy decoding can make a line longer than its bytes (three bytes for each bad one).
  if (!line.cut && text.size() <= kMaxLineBytes) return text;
  if (line.cut) text.resize(text.size() - masked_beginning_at_end(text, masked));
  const std::string mark = std::string(kCutLineMark) + std::to_string(line.length) + " bytes]";
  if (text.size() + mark.size() > kMaxLineBytes) {
    std::size_t end = kMaxLineBytes - mark.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text + mark;
}

void run_launch_hook(const instance::MinecraftInstance& instance, const std::string& java,
                     const std::vector<std::string>& args, const std::string& command) {
  if (utf8::trim(command).empty()) return;
  auto values = joined_env(instance, java, args);
  static const char* kNames[] = {"INST_NAME",   "INST_ID",   "INST_DIR",
                                 "INST_MC_DIR", "INST_JAVA", "INST_JAVA_ARGS"};
  SpawnOptions options;
  options.program = "/bin/sh";
  // The instance's values reach the command only through its environment, never through its text.
  options.args = {"-c", command};
  options.working_dir = instance.game_dir;
  options.capture_output = false;
  for (std::size_t i = 0; i < 6; ++i) options.extra_env[kNames[i]] = values[i];
  // Its outcome never stops the launch; it is only logged (the command text is the user's and not logged).
  std::unique_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(options);
  } catch (const std::system_error& e) {
    log::warn("launch", "launch hook of " + instance.id + " could not start: " + e.code().message());
    return;
  }
  const auto code = child->wait();
  if (!code)
    log::warn("launch", "waiting for the launch hook of " + instance.id + " failed: " + std::strerror(errno));
  else if (*code != 0)
    log::info("launch", "launch hook of " + instance.id + " ended with code " + std::to_string(*code));
}

void start_game_process(const GameStart& start, std::shared_ptr<RunningGames> registry,
                        std::shared_ptr<EventSink> events, ThreadPool& pool, GameHooks hooks) {
  const auto& instance = start.instance;
  const auto& command = start.command;
  std::error_code ec;
  std::filesystem::create_directories(command.working_dir, ec);
  if (ec) throw error_from_io(ec, command.working_dir);

  if (instance.pre_launch_command)
    run_launch_hook(instance, command.program, start.hook_args, *instance.pre_launch_command);

  SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.working_dir = command.working_dir;
  options.extra_env = start.game_env;
  // One queue for both streams keeps stderr lines where the game wrote them among the stdout lines.
  options.ordered_output = true;
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(options);
  } catch (const std::system_error& e) {
    throw CommandError("Minecraft couldn't be started. Check that Java is configured correctly.",
                       std::string("failed to spawn java: ") + e.code().message(), false);
  }
  const std::uint64_t started_at = unix_seconds_now();
  const std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(child->pid());
  const std::string id = instance.id;

  registry->put_running_game(RunningGame{id, started_at, pid, child, start.masked_texts});
  registry->reset_captured_log(id);
  registry->remove_stopped_mark(id);
  {
    Json payload = Json::object();
    payload["instance_id"] = id;
    payload["started_at"] = started_at;
    emit_or_log(*events, "launch://started", payload);
  }

  auto latch = std::make_shared<ReaderLatch>();
  auto shared_hooks = std::make_shared<GameHooks>(std::move(hooks));
  const auto masked = start.masked_texts;
  std::shared_ptr<OrderedOutput> output = child->take_ordered_output();
  if (output) {
    {
      std::lock_guard lock(latch->mutex);
      ++latch->running;
    }
    pool.submit([=] {
      LineDelivery delivery(id, registry, events, *shared_hooks, masked);
      pump_ordered(*output, delivery, id);
      latch->done();
    });
  }
  pool.submit([=, program = command.program, hook_args = start.hook_args] {
    const std::optional<int> code = child->wait();
    if (!code) log::warn("launch", "waiting for the game of " + id + " failed: " + std::strerror(errno));
    // The last lines (a crash banner among them) are usually still in the pipes when the process ends.
    latch->wait_for_all(kReaderDrainLimit);
    registry->remove_running_game(id);
    const bool stopped = registry->remove_stopped_mark(id);
    const bool banner = registry->log_has_crash_banner(id);
    const bool crashed = decide_crashed(banner, code, stopped);
    registry->put_last_exit(id, LastExit{code, pid, started_at, crashed, masked});
    const auto now = unix_seconds_now();
    if (now > started_at && shared_hooks->add_playtime) {
      try {
        shared_hooks->add_playtime(id, now - started_at);
      } catch (...) {
        log::warn("launch", "cannot add the playtime of " + id + ": " + describe_current_failure());
      }
    }
    if (instance.post_exit_command)
      run_launch_hook(instance, program, hook_args, *instance.post_exit_command);
    Json payload = Json::object();
    payload["instance_id"] = id;
    payload["code"] = code ? Json(*code) : Json(nullptr);
    payload["crashed"] = crashed;
    emit_or_log(*events, "launch://exit", payload);
  });
}

void kill_running_game(RunningGames& registry, const std::string& instance_id) {
  auto game = registry.get_running_game(instance_id);
  if (!game)
    throw CommandError(ErrorKind::conflict, "This instance isn't running.",
                       "kill_instance: not tracked as running", false);
  if (!game->pid)
    throw CommandError("Couldn't determine this instance's process.", "kill_instance: no pid recorded",
                       false);
  registry.mark_stopped(instance_id);
  bool killed = game->process ? game->process->kill_group() : false;
  if (!killed)
    throw CommandError(ErrorKind::conflict,
                       "Couldn't stop this instance's process. It may have already exited.",
                       "kill_pid(" + std::to_string(*game->pid) + ") reported failure", false);
}

}  // namespace tolvar::launch
