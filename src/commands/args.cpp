#include "commands/args.hpp"

namespace tolvar {

const Json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::reject(std::string_view key, const std::string& reason) const {
  throw CallRejected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

std::string read_enum(const Json& v, const std::vector<std::string_view>& names) {
  const std::string& text = json::as_string(v);
  for (auto name : names) {
    if (text == name) return text;
  }
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  throw JsonError("unknown variant `" + text + "`, expected " +
                  (names.size() == 1 ? expected : "one of " + expected));
}

std::string read_unit_enum(const Json& v, const std::vector<std::string_view>& names) {
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    std::string name = read_enum(Json(it.key()), names);
    const Json& value = it.value();
    if (!value.is_null())
      throw JsonError("invalid type: " + json::describe_type(value) + ", expected unit variant");
    return name;
  }
  if (!v.is_string())
    throw JsonError("invalid type: " + json::describe_type(v) + ", expected a unit variant name");
  return read_enum(v, names);
}

}  // namespace tolvar
