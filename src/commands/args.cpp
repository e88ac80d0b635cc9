/*
 * Holds the parts of argument reading that need no template: key lookup, the wording of a
 * rejection, and turning a matched enumeration word back into text.
 */
#include "commands/args.hpp"

namespace tolvar {

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object have every key missing.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::reject(std::string_view key, const std::string& reason) const {
  throw CallRejected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

std::string read_enum(const Json& v, const std::vector<std::string_view>& names) {
  return std::string(names[json::read_word(v, names)]);
}

std::string read_unit_enum(const Json& v, const std::vector<std::string_view>& names) {
  return std::string(names[json::read_unit_word(v, names)]);
}

}  // namespace tolvar
