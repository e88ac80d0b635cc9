/*
 * Gives a test its own folder, environment, event log and application, and undoes the first two on
 * destruction. TestApp joins a TempDir and an EventRecorder: its AppState keeps data in the one
 * and is handed the other as event sink, and call runs a command against that state. The recorder
 * may be fed on one thread and read on another, with a mutex guarding its list. The remaining
 * functions handle files, fixed noise and shell commands.
 */
#include "support/sandbox.hpp"

#include "support/fake_http_server.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvar::test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, hence the mutable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write access first so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows links, so a link is skipped to leave its target alone. A folder
    // is opened up before the walk steps into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied at once, as setenv may invalidate the pointer. A variable that was unset leaves old_
  // without a value, and the destructor then unsets it rather than making it empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void EventRecorder::emit(std::string_view name, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), payload});
  cv_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> EventRecorder::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// The predicate recounts the whole log, so events emitted before the call count too: with one
// already there and a count of 2, one more ends the wait. On timeout the last count decides the
// answer.
bool EventRecorder::wait_for(std::string_view name, std::size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void EventRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::map<std::string, std::string> tree_below(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    // Asked first, because is_directory follows links and would report a linked folder as a real
    // one.
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = read_text(it->path());
    }
  }
  return out;
}

std::string incompressible_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The seed must not be zero, a state xorshift never leaves.
  std::uint64_t x = 88172645463325252ULL;  // xorshift64
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return bytes;
}

TestApp::TestApp(Endpoints endpoints) {
  // The connectivity monitor starts with the state: keep its probes on loopback unless a test points them at
  // a fake of its own.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  // rfind at position 0 is a prefix test: a loopback URL with a port stays, and anything else goes
  // to the closed port.
  if (endpoints.modrinth.rfind("http://127.0.0.1:", 0) != 0) endpoints.modrinth = closed;
  if (endpoints.connectivity_check.rfind("http://127.0.0.1:", 0) != 0) endpoints.connectivity_check = closed;
  AppOptions options;
  options.events = events;
  options.endpoints = std::move(endpoints);
  options.data_dir = home.path() / "data";
  // state is declared after home and events, so it is destroyed before the folder and the recorder
  // it was built on.
  state = build_app_state(std::move(options));
}

Json TestApp::call(const std::string& name, const Json& args) {
  const CommandBody* body = command_table().find(name);
  if (!body) return Json{{"ok", false}, {"error", Dispatcher::not_found_rejection(name)}};
  CallAnswer answer = Dispatcher::run(*body, state.get(), name, args);
  // Parsing the envelope text back lets a test see the answer as it is serialized.
  return json::parse_strict(envelope(answer));
}

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  *status = ::pclose(p);
  return out;
}

}  // namespace tolvar::test
