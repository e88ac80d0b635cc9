// Strict reading of the version-file records: a parse that also finds which objects repeat a key, so that
// records refuse a repeated key while maps (classifiers, asset objects) keep its later entry.
// Stateless apart from the document itself; a document is read-only after construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.hpp"

namespace tolvar::minecraft {

class RecordDocument {
 public:
  // Parses exactly one JSON value: no byte-order mark, only whitespace after the value. A repeated key keeps
  // its later value. Throws JsonError.
  explicit RecordDocument(std::string_view text);
  RecordDocument(const RecordDocument&) = delete;
  RecordDocument& operator=(const RecordDocument&) = delete;

  const Json& root() const { return root_; }

  // Checks that `value` is an object that repeats no key; throws "duplicate field `k`" otherwise.
  const Json& record(const Json& value) const;
  // Checks that `value` is an object; a repeated key keeps its later entry.
  const Json& map(const Json& value) const;

 private:
  Json root_;
  std::unordered_map<const Json*, std::string> repeated_;  // object -> its first repeated key
};

// Field reads of one record: required fields throw "missing field `k`" (null is a wrong type); optional
// fields are absent when the key is missing or null.
const Json& required_field(const Json& record, std::string_view key);
std::optional<std::string> optional_text(const Json& record, std::string_view key);
std::optional<std::uint64_t> optional_u64(const Json& record, std::string_view key);

}  // namespace tolvar::minecraft
