#include "util/json_text.hpp"

#include <algorithm>

namespace tolvar::json {

void append_string(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    // Escapes, non-ASCII text and invalid UTF-8 go through the library's own writer.
    out += dump_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void TextWriter::next_element() {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!empty_.empty()) {
    next_element();
  }
}

void TextWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void TextWriter::close(char bracket) {
  const bool empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += bracket;
}

void TextWriter::key(std::string_view name) {
  next_element();
  append_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::string(std::string_view value) {
  before_value();
  append_string(out_, value);
}

void TextWriter::optional_string(const std::optional<std::string>& value) {
  if (value) {
    string(*value);
  } else {
    null();
  }
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void TreeWriter::optional_string(const std::optional<std::string>& value) {
  if (value) {
    string(*value);
  } else {
    null();
  }
}

Json* TreeWriter::put(Json value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& top = *stack_.back();
  if (top.is_object()) {
    Json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }
  top.push_back(std::move(value));
  return &top.back();
}

namespace {
// The binary subtype that marks a rendered answer.
constexpr std::uint64_t kRenderedSubtype = 0x4a53;
}  // namespace

Json rendered(std::string text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRenderedSubtype);
}

std::optional<std::string> rendered_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRenderedSubtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace tolvar::json
