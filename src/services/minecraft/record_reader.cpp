#include "services/minecraft/record_reader.hpp"

#include <unordered_set>
#include <variant>
#include <vector>

namespace tolvar::minecraft {
namespace {

// One step from a container to its child: a key of an object or an index of an array.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// Finds the keys a valid JSON text repeats, each by the path of the object that repeats it (its first
// repeated key only). A repeated key's later value replaces the earlier one, so whatever was found inside the
// earlier value is dropped with it. Builds no value: parse_strict does that.
class RepeatedKeyScan {
 public:
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool key(std::string& k) {
    Container& object = open_.back();
    if (!object.keys.insert(k).second) {
      Path replaced = path_;
      replaced.emplace_back(k);
      std::erase_if(repeated, [&](const auto& entry) {
        return entry.first.size() >= replaced.size() &&
               std::equal(replaced.begin(), replaced.end(), entry.first.begin());
      });
      const bool known = std::any_of(repeated.begin(), repeated.end(),
                                     [&](const auto& entry) { return entry.first == path_; });
      if (!known) repeated.emplace_back(path_, k);
    }
    object.pending_key = k;
    return true;
  }

  std::vector<std::pair<Path, std::string>> repeated;

 private:
  struct Container {
    bool array = false;
    std::size_t size = 0;  // elements so far (arrays)
    std::unordered_set<std::string> keys;
    std::string pending_key;
  };

  // The step from the innermost open container to the value that starts now.
  Step next_step() {
    Container& parent = open_.back();
    if (parent.array) return parent.size++;
    return parent.pending_key;
  }
  bool value() {
    if (!open_.empty()) next_step();
    return true;
  }
  bool open(bool array) {
    if (!open_.empty()) path_.push_back(next_step());
    open_.emplace_back().array = array;
    return true;
  }
  bool close() {
    open_.pop_back();
    if (!path_.empty() && open_.size() == path_.size()) path_.pop_back();
    return true;
  }

  std::vector<Container> open_;
  Path path_;  // steps from the root to the innermost open container
};

const Json* resolve(const Json& root, const Path& path) {
  const Json* at = &root;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      auto it = at->find(*key);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      at = &(*at)[std::get<std::size_t>(step)];
    }
  }
  return at;
}

}  // namespace

RecordDocument::RecordDocument(std::string_view text) {
  try {
    root_ = json::parse_strict(text);
    return;
  } catch (const JsonError& e) {
    if (e.fault() != JsonFault::duplicate_field) throw;
  }
  // Slow path, only for texts that repeat a key somewhere: the value as the strict parser builds it when
  // repeats are allowed (it also describes any syntax fault), then where the repeats are.
  root_ = json::parse_strict(text, {.allow_duplicate_keys = true});
  RepeatedKeyScan scan;
  Json::sax_parse(text.begin(), text.end(), &scan, nlohmann::detail::input_format_t::json, true, false);
  for (const auto& [path, key] : scan.repeated) {
    if (const Json* object = resolve(root_, path)) repeated_.emplace(object, key);
  }
}

const Json& RecordDocument::record(const Json& value) const {
  json::expect_object(value);
  if (!repeated_.empty()) {
    auto it = repeated_.find(&value);
    if (it != repeated_.end()) throw JsonError::duplicate_field(it->second);
  }
  return value;
}

const Json& RecordDocument::map(const Json& value) const {
  json::expect_object(value);
  return value;
}

const Json& required_field(const Json& record, std::string_view key) {
  return json::require(record, key);
}

std::optional<std::string> optional_text(const Json& record, std::string_view key) {
  return json::optional_string(record, key);
}

std::optional<std::uint64_t> optional_u64(const Json& record, std::string_view key) {
  return json::optional_u64(record, key);
}

}  // namespace tolvar::minecraft
