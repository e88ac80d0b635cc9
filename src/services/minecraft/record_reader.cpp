#include "services/minecraft/record_reader.hpp"

#include <variant>
#include <vector>

namespace tolvar::minecraft {
namespace {

// One step from a container to its child: a key of an object or an index of an array.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// Builds the value like the strict parser, but records repeated keys instead of refusing them.
class RecordingSax {
 public:
  explicit RecordingSax(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool key(std::string& k) {
    Json& object = *stack_.back();
    if (object.contains(k)) {
      // The earlier value is dropped, and with it whatever was recorded inside it.
      Path replaced = path_;
      replaced.emplace_back(k);
      std::erase_if(repeated_, [&](const auto& entry) {
        return entry.first.size() >= replaced.size() &&
               std::equal(replaced.begin(), replaced.end(), entry.first.begin());
      });
      const bool known = std::any_of(repeated_.begin(), repeated_.end(),
                                     [&](const auto& entry) { return entry.first == path_; });
      if (!known) repeated_.emplace_back(path_, k);
    }
    pending_key_ = k;
    return true;
  }

  std::vector<std::pair<Path, std::string>> repeated_;

 private:
  Json* place(Json value, Step* step) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      if (step) *step = parent.size();
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if (step) *step = pending_key_;
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) { return place(std::move(value), nullptr) != nullptr; }
  bool open(Json value) {
    Step step;
    const bool nested = !stack_.empty();
    Json* slot = place(std::move(value), &step);
    if (nested) path_.push_back(std::move(step));
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (!path_.empty() && stack_.size() == path_.size()) path_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Path path_;  // steps from the root to the innermost open container
  std::string pending_key_;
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
  // Slow path, only for texts that repeat a key somewhere.
  RecordingSax sax(root_);
  const bool ok =
      Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    // Let the strict parser describe the syntax fault with its position.
    root_ = json::parse_strict(text, {.allow_duplicate_keys = true});
  }
  for (const auto& [path, key] : sax.repeated_) {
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
  const Json* v = json::optional_field(record, key);
  if (!v) return std::nullopt;
  return json::as_string(*v);
}

std::optional<std::uint64_t> optional_u64(const Json& record, std::string_view key) {
  const Json* v = json::optional_field(record, key);
  if (!v) return std::nullopt;
  return json::as_u64(*v);
}

}  // namespace tolvar::minecraft
