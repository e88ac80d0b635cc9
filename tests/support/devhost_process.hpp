// Runs the real tolvar-devhost binary for end-to-end tests: HOME at a temporary folder, PATH=/usr/bin:/bin,
// and every outside service at a refused loopback port unless the test points it at a fake. One test thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/json.hpp"

namespace tolvar::test {

struct DevhostOptions {
  std::filesystem::path executable;     // empty: the built tolvar-devhost
  std::vector<std::string> extra_args;  // after --endpoints FILE
  std::vector<std::string> extra_env;   // more NAME=value entries for the devhost's environment
};

class DevhostProcess {
 public:
  // `endpoints`: base addresses that replace the refused default (key → address).
  explicit DevhostProcess(const std::filesystem::path& home, const Json& endpoints = Json::object(),
                          const DevhostOptions& options = {});
  ~DevhostProcess();
  DevhostProcess(const DevhostProcess&) = delete;
  DevhostProcess& operator=(const DevhostProcess&) = delete;

  bool ready() const { return port_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // Reads the next "listening" line (a devhost that restarted itself) and talks to it from then on; false
  // when the output ended first.
  bool await_listening();
  // The data folder the devhost uses under this HOME.
  std::filesystem::path data_dir() const;

  // The bridge's whole reply envelope {ok, value | error}, or {ok: false, error: "transport failure"}.
  Json invoke(const std::string& cmd, const Json& args = Json::object());
  // The value of a call that must succeed / the error of a call that must fail (a test failure otherwise).
  Json value(const std::string& cmd, const Json& args = Json::object());
  Json error(const std::string& cmd, const Json& args = Json::object());
  // How long a call may take before it counts as a transport failure (60 s unless set).
  void set_call_timeout(int seconds) { call_timeout_seconds_ = seconds; }

  // Starts reading the event stream in the background (returns once it is open); event_stream_text() is
  // everything received so far, as sent.
  void record_events();
  std::string event_stream_text() const;

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::thread events_reader_;
  mutable std::mutex events_mutex_;
  std::string events_text_;
  int out_ = -1;
  int call_timeout_seconds_ = 60;
};

// An event stream of a devhost that is asked for and never read, as by a page that hangs: its receive buffer
// is kept small, so the devhost's side of it fills at once. Closed at destruction.
class UnreadEventStream {
 public:
  UnreadEventStream(int port, const std::string& token, bool batched = true);
  ~UnreadEventStream();
  UnreadEventStream(const UnreadEventStream&) = delete;
  UnreadEventStream& operator=(const UnreadEventStream&) = delete;
  // The request was sent.
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tolvar::test
