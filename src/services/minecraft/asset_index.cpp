/*
 * Turns the text of an asset index into an AssetIndex in one pass, with the JSON reader calling a
 * handler as it goes. parse_asset_index feeds the reader through iterators that record how far it
 * has read. AssetIndexSax tracks its place by depth, adds an entry as each asset closes and stops
 * the read at the first record fault, whose position comes from the recorded progress. A syntax
 * fault leaves no record fault, so the text is then parsed a second time to describe it.
 */
#include "services/minecraft/asset_index.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "util/json.hpp"

namespace tolvar::minecraft {
namespace {

// Hands the text to the reader byte by byte and records how far it got, so record faults can say where
// they are (the SAX interface does not tell).
class TrackedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackedChars& operator++() {
    // Copies of the iterator share one `furthest_`, so progress made by the reader's own copies
    // reaches parse_asset_index.
    if (++at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// " at line L column C" of the byte at `offset` (1-based; the column counts characters).
JsonError positioned(std::string description, std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i <= offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return JsonError(std::move(description), line, std::max<std::size_t>(column, 1));
}

// Events of the top-level object, the "objects" map and each AssetObject; everything else is skipped.
class AssetIndexSax {
 public:
  AssetIndex index;
  std::optional<std::string> fault;
  std::size_t fault_lookahead = 0;  // bytes read past the fault's last byte

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return number(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool start_object(std::size_t) {
    // Inside a skipped value only the nesting is counted and depth_ stands still:
    // `"extra":{"a":[1]}` takes skip_ to 1, 2, 1 and back to 0.
    if (skip_ > 0) return ++skip_, true;
    switch (depth_) {
      case 0:
        break;
      case 1:
        if (!in_objects_) return ++skip_, true;
        break;
      case 2:
        // These members serve one object after another; without the reset, the second object's
        // "hash" would count as a duplicate field.
        current_ = AssetObject{};
        seen_.clear();
        has_hash_ = has_size_ = false;
        break;
      default:
        if (is_field()) return fail("invalid type: map, expected " + expected());
        return ++skip_, true;
    }
    ++depth_;
    return true;
  }

  bool end_object() {
    if (skip_ > 0) return --skip_, true;
    --depth_;
    // depth_ is already that of the enclosing value: 2 means an asset has just closed, 1 the
    // "objects" map, 0 the whole record.
    if (depth_ == 2) return finish_object();
    if (depth_ == 1) in_objects_ = false;
    if (depth_ == 0 && !objects_seen_) return fail("missing field `objects`");
    return true;
  }

  bool start_array(std::size_t) {
    if (skip_ > 0 || (depth_ == 1 && !in_objects_)) return ++skip_, true;
    if (depth_ == 3 && !is_field()) return ++skip_, true;
    return fail("invalid type: sequence, expected " + (depth_ == 3 ? expected() : std::string("a map")));
  }
  // start_array either skips an array or fails, so an end that arrives here belongs to a skipped
  // one.
  bool end_array() { return --skip_, true; }

  bool key(std::string& k) {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      if (!top_keys_.insert(k).second) return fail("duplicate field `" + k + "`");
      in_objects_ = k == "objects";
      top_key_ = k;
      objects_seen_ |= in_objects_;
    } else if (depth_ == 2) {
      // A repeated asset name is no fault, unlike a repeated key of a record; finish_object
      // settles it.
      name_ = std::move(k);
    } else if (depth_ == 3) {
      if (!seen_.insert(k).second) return fail("duplicate field `" + k + "`");
      field_ = k;
    }
    return true;
  }

 private:
  bool is_field() const { return field_ == "hash" || field_ == "size"; }
  std::string expected() const { return field_ == "hash" ? "a string" : "u64"; }

  bool scalar(Json value) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return fail("invalid type: " + json::describe_type(value) + ", expected a map");
    if (depth_ == 1) {
      if (in_objects_) return fail("invalid type: " + json::describe_type(value) + ", expected a map");
      // Compared with true itself, so 1 or "true" leaves the flag false without a fault.
      if (top_key_ == "virtual") index.is_virtual = value == Json(true);
      if (top_key_ == "map_to_resources") index.map_to_resources = value == Json(true);
      return true;
    }
    if (depth_ == 2) return fail("invalid type: " + json::describe_type(value) + ", expected a map");
    try {
      if (field_ == "hash") {
        current_.hash = json::as_string(value);
        has_hash_ = true;
      } else if (field_ == "size") {
        current_.size = json::as_u64(value);
        has_size_ = true;
      }
    } catch (const JsonError& e) {
      // Kept as a fault instead of thrown on, so that parse_asset_index can add the position.
      return fail(e.description());
    }
    return true;
  }

  bool finish_object() {
    if (!has_hash_) return fail("missing field `hash`");
    if (!has_size_) return fail("missing field `size`");
    // The map gets a copy of name_, which leaves the original for the move below. For names a, b,
    // a the third finds position 0 and replaces that entry, and the list stays at two.
    auto [it, fresh] = positions_.try_emplace(name_, index.objects.size());
    if (fresh) {
      index.objects.emplace_back(std::move(name_), std::move(current_));
    } else {
      index.objects[it->second].second = std::move(current_);
    }
    return true;
  }

  // The reader has looked one byte past a number when it reports it.
  bool number(Json value) {
    lookahead_ = 1;
    const bool ok = scalar(std::move(value));
    lookahead_ = 0;
    return ok;
  }

  // Keeps the first fault and returns false, which tells the reader to stop.
  bool fail(std::string text) {
    if (!fault) {
      fault = std::move(text);
      fault_lookahead = lookahead_;
    }
    return false;
  }

  // 1 only while number() runs; fail() saves it along with the fault.
  std::size_t lookahead_ = 0;
  int depth_ = 0;  // 1: top-level record, 2: the "objects" map, 3: one AssetObject
  int skip_ = 0;   // nesting inside a value that is skipped unread
  bool in_objects_ = false;
  bool objects_seen_ = false;
  bool has_hash_ = false;
  bool has_size_ = false;
  std::unordered_set<std::string> top_keys_;
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::string name_;
  std::string top_key_;
  std::string field_;
  AssetObject current_;
};

}  // namespace

AssetIndex parse_asset_index(std::string_view text) {
  // The JSON library skips a byte-order mark silently, so it has to be refused before the reader
  // starts.
  if (text.starts_with("\xEF\xBB\xBF")) throw JsonError("expected value (byte-order mark found)", 1, 1);
  AssetIndexSax sax;
  const char* furthest = text.data();
  const bool ok = Json::sax_parse(TrackedChars(text.data(), &furthest),
                                  TrackedChars(text.data() + text.size(), &furthest), &sax,
                                  nlohmann::detail::input_format_t::json, true, false);
  if (sax.fault) {
    const auto read = static_cast<std::size_t>(furthest - text.data());
    // `read` is one past the last byte taken. In `{"objects":5}` the reader has taken 13 bytes,
    // including the brace after the 5, and 13 - (1 + 1) = 11 is the offset of the 5. std::min
    // keeps the unsigned subtraction from wrapping.
    throw positioned(*sax.fault, text, read - std::min(read, sax.fault_lookahead + 1));
  }
  if (!ok) {
    // Repeated keys are allowed so that a repeated asset name is not reported in place of the
    // syntax fault.
    json::parse_strict(text, {.allow_duplicate_keys = true});  // describes the syntax fault with its position
    throw JsonError("invalid asset index");
  }
  return std::move(sax.index);
}

}  // namespace tolvar::minecraft
