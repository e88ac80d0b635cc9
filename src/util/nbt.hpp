// The game's binary tag format (big-endian NBT, uncompressed) with modified UTF-8 strings: a cursor reader
// for decoders that step over what they do not need, a whole-tree model, and a writer.
// Used by the server list, level.dat and other game files. Stateless functions; one Reader/Writer per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tolvar::nbt {

enum class TagType : std::uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

// Any malformed input (truncation, bad type byte, negative or oversized length, invalid string bytes, nesting
// too deep) or a value that cannot be written.
class NbtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting limit for lists and compounds, as the game applies it.
inline constexpr int kMaxDepth = 512;

std::string_view type_name(TagType type);

// Modified UTF-8 (Java's DataOutput form) <-> UTF-8. Decoding is strict: no 4-byte forms, no overlong forms
// other than C0 80 for U+0000, surrogates only in valid pairs. Encoding throws for invalid UTF-8 input.
std::string decode_modified_utf8(std::string_view bytes);
std::string encode_modified_utf8(std::string_view utf8);

struct Tag;
struct NamedTag;

struct List {
  TagType element_type = TagType::End;
  std::vector<Tag> items;
};

// Entries in file order; duplicate names are kept as found so decoders can decide what a duplicate means.
struct Compound {
  std::vector<NamedTag> entries;

  const Tag* find(std::string_view name) const;  // first entry of that name, or null
  std::size_t count(std::string_view name) const;
  void put(std::string name, Tag tag);  // replaces the first entry of that name, else appends
};

struct Tag {
  using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                             std::vector<std::int8_t>, std::string, List, Compound, std::vector<std::int32_t>,
                             std::vector<std::int64_t>>;
  Value value;

  Tag();  // an empty compound
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, Tag> && std::is_constructible_v<Value, T>) Tag(T&& v)
      : value(std::forward<T>(v)) {}

  TagType type() const;
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&value);
  }
  // Byte, Short, Int or Long widened to 64 bits; nothing for other types.
  std::optional<std::int64_t> as_integer() const;
};

struct NamedTag {
  std::string name;
  Tag tag;
};

// Defined once NamedTag is complete: an empty Compound needs it.
inline Tag::Tag() : value(Compound{}) {}

// Cursor over a byte buffer that must outlive it. Every read checks the remaining length.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  TagType read_type();  // one byte, 0 to 12
  std::int8_t read_byte();
  std::int16_t read_short();
  std::uint16_t read_u16();
  std::int32_t read_int();
  std::int64_t read_long();
  float read_float();
  double read_double();
  std::string read_string();  // u16 length, modified UTF-8, answered as UTF-8
  void skip_string();         // steps over the bytes without decoding them

  // Whole payloads. `depth` counts the enclosing lists and compounds.
  Tag read_payload(TagType type, int depth = 0);
  void skip_payload(TagType type, int depth = 0);

  // The root tag: type, name, payload. Throws unless the type is a compound when `require_compound`.
  NamedTag read_root(bool require_compound = true);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string_view take(std::size_t n);
  // Element counts of lists and arrays: non-negative and not more than the bytes left could hold.
  std::size_t read_count(std::size_t min_element_size);

  std::string_view data_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  void write_type(TagType type);
  void write_byte(std::int8_t v);
  void write_short(std::int16_t v);
  void write_u16(std::uint16_t v);
  void write_int(std::int32_t v);
  void write_long(std::int64_t v);
  void write_float(float v);
  void write_double(double v);
  void write_string(std::string_view utf8);  // throws NbtError when longer than 65,535 encoded bytes
  void write_payload(const Tag& tag, int depth = 0);
  // A named tag: type, name, payload. The End tag of a compound is written by write_payload.
  void write_named(std::string_view name, const Tag& tag);
  void write_root(std::string_view name, const Tag& tag) { write_named(name, tag); }

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Whole-buffer helpers: decode a root compound (bytes after it are ignored) and encode one.
NamedTag decode(std::string_view data);
std::string encode(std::string_view root_name, const Tag& root);

}  // namespace tolvar::nbt
