// JSON text written without a Json tree: a token writer in the layouts of json::dump_compact and
// json::dump_pretty, a writer of the same calls that builds the tree instead (so one function can write a
// record either way), and the carrier of an answer already written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvar::json {

// Writes JSON text token by token in the layout dump_compact (pretty false) or dump_pretty (pretty true)
// gives the same value, without building a Json tree. The caller keeps the nesting well formed.
class TextWriter {
 public:
  explicit TextWriter(bool pretty) : pretty_(pretty) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string(std::string_view value);
  void optional_string(const std::optional<std::string>& value);
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void next_element();

  std::string out_;
  std::vector<bool> empty_;  // per open level: nothing written in it yet
  bool pretty_;
  bool after_key_ = false;
};

// Builds the Json tree that TextWriter's calls describe; the caller keeps the nesting well formed.
class TreeWriter {
 public:
  void begin_object() { open(Json::object()); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { open(Json::array()); }
  void end_array() { stack_.pop_back(); }
  void key(std::string_view name) { key_.assign(name); }
  void string(std::string_view value) { put(Json(std::string(value))); }
  void optional_string(const std::optional<std::string>& value);
  void null() { put(Json(nullptr)); }
  void boolean(bool value) { put(Json(value)); }
  void number(std::uint64_t value) { put(Json(value)); }
  Json take() { return std::move(root_); }

 private:
  Json* put(Json value);
  void open(Json value) { stack_.push_back(put(std::move(value))); }

  Json root_;
  std::vector<Json*> stack_;  // the open containers; only the innermost one grows
  std::string key_;
};

// Appends `text` as a JSON string, escaped as dump_compact escapes it.
void append_string(std::string& out, std::string_view text);

// A command answer already written as compact JSON text: the dispatcher sends the text as it is. Anything
// else that dumps it sees a binary value.
Json rendered(std::string text);
// The text of a value made by rendered(), else nothing.
std::optional<std::string> rendered_text(const Json& value);

}  // namespace tolvar::json
