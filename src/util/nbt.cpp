#include "util/nbt.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "util/utf8.hpp"

namespace tolvar::nbt {

namespace {

// Three-byte form of one UTF-16 code unit, as modified UTF-8 writes surrogates and BMP characters.
void append_unit3(std::string& out, std::uint32_t unit) {
  out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Next scalar value of strict UTF-8; throws on any invalid sequence.
std::uint32_t next_utf8(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t len = utf8::sequence_length(s, i, &cp);
  if (len == 0) throw NbtError("invalid UTF-8 in text");
  i += len;
  return cp;
}

// Minimum payload size of one element, used to refuse counts the remaining bytes cannot hold.
std::size_t min_payload_size(TagType type) {
  switch (type) {
    case TagType::End:
      return 0;
    case TagType::Byte:
      return 1;
    case TagType::Short:
      return 2;
    case TagType::Int:
      return 4;
    case TagType::Long:
      return 8;
    case TagType::Float:
      return 4;
    case TagType::Double:
      return 8;
    case TagType::ByteArray:
      return 4;
    case TagType::String:
      return 2;
    case TagType::List:
      return 5;
    case TagType::Compound:
      return 1;
    case TagType::IntArray:
      return 4;
    case TagType::LongArray:
      return 4;
  }
  return 1;
}

void check_depth(int depth) {
  if (depth > kMaxDepth) throw NbtError("NBT nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

}  // namespace

std::string_view type_name(TagType type) {
  static constexpr std::string_view names[] = {"End",      "Byte",      "Short",      "Int",    "Long",
                                               "Float",    "Double",    "Byte_Array", "String", "List",
                                               "Compound", "Int_Array", "Long_Array"};
  auto i = static_cast<std::size_t>(type);
  return i < std::size(names) ? names[i] : "Unknown";
}

std::string decode_modified_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t high = 0;  // pending high surrogate, 0 when none
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::uint32_t unit;
    if (b0 < 0x80) {
      unit = b0;
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      if (i + 2 > bytes.size() || !is_continuation(static_cast<unsigned char>(bytes[i + 1])))
        throw NbtError("invalid modified UTF-8 string");
      unit = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu);
      if (unit != 0 && unit < 0x80) throw NbtError("invalid modified UTF-8 string");
      i += 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      if (i + 3 > bytes.size() || !is_continuation(static_cast<unsigned char>(bytes[i + 1])) ||
          !is_continuation(static_cast<unsigned char>(bytes[i + 2])))
        throw NbtError("invalid modified UTF-8 string");
      unit = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(bytes[i + 2]) & 0x3Fu);
      if (unit < 0x800) throw NbtError("invalid modified UTF-8 string");
      i += 3;
    } else {
      throw NbtError("invalid modified UTF-8 string");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (high) throw NbtError("invalid modified UTF-8 string: unpaired surrogate");
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (!high) throw NbtError("invalid modified UTF-8 string: unpaired surrogate");
      utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      high = 0;
    } else {
      if (high) throw NbtError("invalid modified UTF-8 string: unpaired surrogate");
      utf8::append(out, unit);
    }
  }
  if (high) throw NbtError("invalid modified UTF-8 string: unpaired surrogate");
  return out;
}

std::string encode_modified_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::uint32_t cp = next_utf8(utf8, i);
    if (cp == 0) {
      out.push_back(static_cast<char>(0xC0));
      out.push_back(static_cast<char>(0x80));
    } else if (cp < 0x10000) {
      utf8::append(out, cp);
    } else {
      cp -= 0x10000;
      append_unit3(out, 0xD800 + (cp >> 10));
      append_unit3(out, 0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

// --- Tag model -------------------------------------------------------------------------------------------

TagType Tag::type() const {
  // Variant alternatives are declared in tag-type order starting at Byte.
  return static_cast<TagType>(value.index() + 1);
}

std::optional<std::int64_t> Tag::as_integer() const {
  if (auto* v = get<std::int8_t>()) return *v;
  if (auto* v = get<std::int16_t>()) return *v;
  if (auto* v = get<std::int32_t>()) return *v;
  if (auto* v = get<std::int64_t>()) return *v;
  return std::nullopt;
}

const Tag* Compound::find(std::string_view name) const {
  for (const auto& e : entries)
    if (e.name == name) return &e.tag;
  return nullptr;
}

std::size_t Compound::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& e : entries) n += e.name == name;
  return n;
}

void Compound::put(std::string name, Tag tag) {
  for (auto& e : entries) {
    if (e.name == name) {
      e.tag = std::move(tag);
      return;
    }
  }
  entries.push_back(NamedTag{std::move(name), std::move(tag)});
}

// --- Reader ----------------------------------------------------------------------------------------------

std::string_view Reader::take(std::size_t n) {
  if (n > remaining()) throw NbtError("unexpected end of NBT data");
  auto out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

TagType Reader::read_type() {
  auto b = static_cast<std::uint8_t>(take(1)[0]);
  if (b > 12) throw NbtError("unknown NBT tag type " + std::to_string(b));
  return static_cast<TagType>(b);
}

std::int8_t Reader::read_byte() {
  return static_cast<std::int8_t>(take(1)[0]);
}

std::uint16_t Reader::read_u16() {
  auto s = take(2);
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[0]) << 8) |
                                    static_cast<unsigned char>(s[1]));
}

std::int16_t Reader::read_short() {
  return static_cast<std::int16_t>(read_u16());
}

std::int32_t Reader::read_int() {
  auto s = take(4);
  std::uint32_t v = 0;
  for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(v);
}

std::int64_t Reader::read_long() {
  auto s = take(8);
  std::uint64_t v = 0;
  for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int64_t>(v);
}

float Reader::read_float() {
  return std::bit_cast<float>(static_cast<std::uint32_t>(read_int()));
}
double Reader::read_double() {
  return std::bit_cast<double>(static_cast<std::uint64_t>(read_long()));
}

std::string Reader::read_string() {
  std::uint16_t len = read_u16();
  return decode_modified_utf8(take(len));
}

void Reader::skip_string() {
  take(read_u16());
}

std::size_t Reader::read_count(std::size_t min_element_size) {
  std::int32_t n = read_int();
  if (n < 0) throw NbtError("negative NBT length " + std::to_string(n));
  auto count = static_cast<std::size_t>(n);
  if (min_element_size > 0 && count > remaining() / min_element_size)
    throw NbtError("NBT length " + std::to_string(n) + " runs past the end of the data");
  return count;
}

Tag Reader::read_payload(TagType type, int depth) {
  switch (type) {
    case TagType::End:
      throw NbtError("unexpected End tag");
    case TagType::Byte:
      return read_byte();
    case TagType::Short:
      return read_short();
    case TagType::Int:
      return read_int();
    case TagType::Long:
      return read_long();
    case TagType::Float:
      return read_float();
    case TagType::Double:
      return read_double();
    case TagType::ByteArray: {
      std::size_t n = read_count(1);
      auto s = take(n);
      std::vector<std::int8_t> v(n);
      if (n) std::memcpy(v.data(), s.data(), n);
      return v;
    }
    case TagType::String:
      return read_string();
    case TagType::List: {
      check_depth(depth + 1);
      List list;
      list.element_type = read_type();
      std::size_t n = read_count(min_payload_size(list.element_type));
      if (list.element_type == TagType::End && n > 0) throw NbtError("list of End tags with elements");
      list.items.reserve(n);
      for (std::size_t k = 0; k < n; ++k) list.items.push_back(read_payload(list.element_type, depth + 1));
      return list;
    }
    case TagType::Compound: {
      check_depth(depth + 1);
      Compound c;
      for (;;) {
        TagType t = read_type();
        if (t == TagType::End) break;
        std::string name = read_string();
        Tag value = read_payload(t, depth + 1);
        c.entries.push_back(NamedTag{std::move(name), std::move(value)});
      }
      return c;
    }
    case TagType::IntArray: {
      std::size_t n = read_count(4);
      std::vector<std::int32_t> v;
      v.reserve(n);
      for (std::size_t k = 0; k < n; ++k) v.push_back(read_int());
      return v;
    }
    case TagType::LongArray: {
      std::size_t n = read_count(8);
      std::vector<std::int64_t> v;
      v.reserve(n);
      for (std::size_t k = 0; k < n; ++k) v.push_back(read_long());
      return v;
    }
  }
  throw NbtError("unknown NBT tag type");
}

void Reader::skip_payload(TagType type, int depth) {
  switch (type) {
    case TagType::End:
      throw NbtError("unexpected End tag");
    case TagType::Byte:
      take(1);
      return;
    case TagType::Short:
      take(2);
      return;
    case TagType::Int:
    case TagType::Float:
      take(4);
      return;
    case TagType::Long:
    case TagType::Double:
      take(8);
      return;
    case TagType::ByteArray:
      take(read_count(1));
      return;
    case TagType::String:
      skip_string();
      return;
    case TagType::IntArray:
      take(read_count(4) * 4);
      return;
    case TagType::LongArray:
      take(read_count(8) * 8);
      return;
    case TagType::List: {
      check_depth(depth + 1);
      TagType element = read_type();
      std::size_t n = read_count(min_payload_size(element));
      if (element == TagType::End && n > 0) throw NbtError("list of End tags with elements");
      for (std::size_t k = 0; k < n; ++k) skip_payload(element, depth + 1);
      return;
    }
    case TagType::Compound: {
      check_depth(depth + 1);
      for (;;) {
        TagType t = read_type();
        if (t == TagType::End) return;
        skip_string();
        skip_payload(t, depth + 1);
      }
    }
  }
}

NamedTag Reader::read_root(bool require_compound) {
  TagType type = read_type();
  if (type == TagType::End) throw NbtError("NBT data starts with an End tag");
  if (require_compound && type != TagType::Compound)
    throw NbtError("NBT root is " + std::string(type_name(type)) + ", expected Compound");
  NamedTag root;
  root.name = read_string();
  root.tag = read_payload(type, 0);
  return root;
}

// --- Writer ----------------------------------------------------------------------------------------------

void Writer::write_type(TagType type) {
  out_.push_back(static_cast<char>(type));
}
void Writer::write_byte(std::int8_t v) {
  out_.push_back(static_cast<char>(v));
}

void Writer::write_u16(std::uint16_t v) {
  out_.push_back(static_cast<char>(v >> 8));
  out_.push_back(static_cast<char>(v & 0xFF));
}

void Writer::write_short(std::int16_t v) {
  write_u16(static_cast<std::uint16_t>(v));
}

void Writer::write_int(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xFF));
}

void Writer::write_long(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xFF));
}

void Writer::write_float(float v) {
  write_int(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v)));
}
void Writer::write_double(double v) {
  write_long(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v)));
}

void Writer::write_string(std::string_view utf8) {
  std::string encoded = encode_modified_utf8(utf8);
  if (encoded.size() > std::numeric_limits<std::uint16_t>::max())
    throw NbtError("text of " + std::to_string(encoded.size()) + " bytes does not fit an NBT string");
  write_u16(static_cast<std::uint16_t>(encoded.size()));
  out_ += encoded;
}

namespace {

std::int32_t checked_count(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw NbtError("too many elements for an NBT length: " + std::to_string(n));
  return static_cast<std::int32_t>(n);
}

}  // namespace

void Writer::write_payload(const Tag& tag, int depth) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int8_t>) {
          write_byte(v);
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          write_short(v);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          write_int(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          write_long(v);
        } else if constexpr (std::is_same_v<T, float>) {
          write_float(v);
        } else if constexpr (std::is_same_v<T, double>) {
          write_double(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int8_t>>) {
          write_int(checked_count(v.size()));
          out_.append(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(v);
        } else if constexpr (std::is_same_v<T, List>) {
          check_depth(depth + 1);
          if (!v.items.empty() && v.element_type == TagType::End)
            throw NbtError("list of End tags with elements");
          write_type(v.element_type);
          write_int(checked_count(v.items.size()));
          for (const auto& item : v.items) {
            if (item.type() != v.element_type)
              throw NbtError("list element type differs from the list's type");
            write_payload(item, depth + 1);
          }
        } else if constexpr (std::is_same_v<T, Compound>) {
          check_depth(depth + 1);
          for (const auto& e : v.entries) {
            write_type(e.tag.type());
            write_string(e.name);
            write_payload(e.tag, depth + 1);
          }
          write_type(TagType::End);
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          write_int(checked_count(v.size()));
          for (auto x : v) write_int(x);
        } else {
          write_int(checked_count(v.size()));
          for (auto x : v) write_long(x);
        }
      },
      tag.value);
}

void Writer::write_named(std::string_view name, const Tag& tag) {
  write_type(tag.type());
  write_string(name);
  write_payload(tag, 0);
}

NamedTag decode(std::string_view data) {
  Reader reader(data);
  return reader.read_root(true);
}

std::string encode(std::string_view root_name, const Tag& root) {
  Writer writer;
  writer.write_root(root_name, root);
  return writer.take();
}

}  // namespace tolvar::nbt
