// The command path: one table of named commands, exact lookup, one answer per call. dispatch_command() is
// called on the host's thread and never blocks; bodies run on the shared pool. answer_here() runs a body on
// its caller's thread, for a host thread that would only wait for the answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "util/json.hpp"

namespace tolvar {

struct AppState;
class ThreadPool;

// The answer of one call: `ok` with the result's compact JSON text, or the error value's JSON text
// (a CommandError object, or a plain JSON string for rejections of the call itself).
struct CallAnswer {
  bool ok = false;
  std::string json;
};

struct Call {
  std::string name;
  Json args = Json::object();
  std::function<void(CallAnswer)> reply;  // invoked exactly once, on a pool thread
};

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppState* state, ThreadPool& pool)
      : table_(table), state_(state), pool_(pool) {}

  // Answers false (and leaves `call` unanswered) when the name is not in the table; the host then rejects
  // with not_found_rejection().
  bool dispatch_command(Call&& call);

  // Runs the call on the calling thread and answers it there (the devhost's connection workers, which wait
  // for the answer either way: a hand-off to the pool and back would only add two thread wake-ups); nullopt
  // when the name is not in the table.
  std::optional<CallAnswer> answer_here(const std::string& name, const Json& args) const;

  // Runs one call on the current thread (used by the pool task, and directly by tests).
  static CallAnswer run(const CommandBody& body, AppState* state, const std::string& name, const Json& args);

  static std::string not_found_rejection(std::string_view name);

 private:
  const CommandTable& table_;
  AppState* state_;
  ThreadPool& pool_;
};

// Envelope used by both transports: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string envelope(const CallAnswer& answer);

}  // namespace tolvar
