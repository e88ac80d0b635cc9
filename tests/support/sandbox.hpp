// Test helpers: a temporary folder removed at the end, an environment override restored at the end, an event
// recorder, and running commands straight through the dispatcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/event_sink.hpp"

namespace tolvar::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RecordedEvent {
  std::string name;
  Json payload;
};

class EventRecorder : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(std::string_view name) const;
  // Waits until at least `count` events named `name` were recorded.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

// Writes a whole file, making its folder.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Every entry below `dir` by its relative path ("/"-separated): a folder as "path/" → "", a link as
// "path" → "-> target" (never entered), a file as "path" → its bytes. Empty when `dir` can't be read.
std::map<std::string, std::string> tree_below(const std::filesystem::path& dir);
// `size` bytes of noise that deflate cannot shrink (the same bytes on every call).
std::string incompressible_bytes(std::size_t size);
// Runs `command` through the shell; answers its standard output and error together, its wait status in
// `status`.
std::string run_capture(const std::string& command, int* status);

// A state built on a temp data folder with a recorder as its event sink.
struct TestApp {
  explicit TestApp(Endpoints endpoints = {});
  TempDir home;
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::unique_ptr<AppState> state;

  // Runs a command of the real table synchronously; answers {ok, value|error} as parsed JSON.
  Json call(const std::string& name, const Json& args = Json::object());
};

}  // namespace tolvar::test
