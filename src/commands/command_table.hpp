// The one table of named commands: each name maps to a body that reads its arguments, calls a service and
// answers. Lookup is exact.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/args.hpp"
#include "util/json.hpp"

namespace tolvar {

struct CommandContext;

// A command body: reads its arguments, calls a service, answers the result (JSON null when it has none).
// Failures are thrown as CommandError (or converted from file/JSON/HTTP errors at the boundary).
using CommandBody = std::function<Json(CommandContext& ctx, const Args& args)>;

class CommandTable {
 public:
  void add(std::string name, CommandBody body);
  const CommandBody* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandBody> entries_;
  std::vector<std::string> order_;
};

// Builds the one table holding every command of the system.
const CommandTable& command_table();

}  // namespace tolvar
