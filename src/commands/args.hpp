// The argument reader every command uses: camelCase keys, exact rejections before the body runs.
// Read every argument before doing any work, in parameter order, so the first failing one decides.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"

namespace tolvar {

// A rejection of the call itself; its text is answered to the page as a plain JSON string.
class CallRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts one JSON value to T; throws JsonError with the mismatch description.
template <typename T>
struct ArgConverter;

template <>
struct ArgConverter<std::string> {
  static std::string read(const Json& v) { return json::as_string(v); }
};
template <>
struct ArgConverter<bool> {
  static bool read(const Json& v) { return json::as_bool(v); }
};
template <>
struct ArgConverter<std::int64_t> {
  static std::int64_t read(const Json& v) { return json::as_i64(v); }
};
template <>
struct ArgConverter<std::uint64_t> {
  static std::uint64_t read(const Json& v) { return json::as_u64(v); }
};
template <>
struct ArgConverter<std::int32_t> {
  static std::int32_t read(const Json& v) { return json::as_i32(v); }
};
template <>
struct ArgConverter<std::uint32_t> {
  static std::uint32_t read(const Json& v) { return json::as_u32(v); }
};
template <>
struct ArgConverter<std::uint16_t> {
  static std::uint16_t read(const Json& v) { return json::as_u16(v); }
};
template <>
struct ArgConverter<std::uint8_t> {
  static std::uint8_t read(const Json& v) { return json::as_u8(v); }
};
template <>
struct ArgConverter<double> {
  static double read(const Json& v) { return json::as_f64(v); }
};
template <>
struct ArgConverter<Json> {
  static Json read(const Json& v) { return v; }
};
template <typename T>
struct ArgConverter<std::vector<T>> {
  static std::vector<T> read(const Json& v) {
    json::expect_array(v);
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(ArgConverter<T>::read(item));
    return out;
  }
};

class Args {
 public:
  Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

  const std::string& command() const { return command_; }
  const Json& raw() const { return object_; }

  template <typename T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) reject(key, "command " + command_ + " missing required key " + std::string(key));
    return convert<T>(key, *v, [](const Json& j) { return ArgConverter<T>::read(j); });
  }

  // Missing and null both mean absent.
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v, [](const Json& j) { return ArgConverter<T>::read(j); });
  }

  // A required argument read by a custom reader (records, enumerations); JsonError becomes the rejection.
  template <typename F>
  auto required_with(std::string_view key, F&& reader) const {
    const Json* v = find(key);
    if (!v) reject(key, "command " + command_ + " missing required key " + std::string(key));
    return convert<decltype(reader(*v))>(key, *v, reader);
  }

  template <typename F>
  auto optional_with(std::string_view key, F&& reader) const
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<decltype(reader(*v))>(key, *v, reader);
  }

  [[noreturn]] void reject(std::string_view key, const std::string& reason) const;

 private:
  const Json* find(std::string_view key) const;
  template <typename T, typename F>
  T convert(std::string_view key, const Json& v, F&& reader) const {
    try {
      return reader(v);
    } catch (const JsonError& e) {
      reject(key, e.what());
    } catch (const nlohmann::json::exception& e) {
      reject(key, e.what());
    }
  }

  std::string command_;
  Json object_;
};

// Reads an enumeration written as one of `names` (exact spelling); throws JsonError otherwise.
std::string read_enum(const Json& v, const std::vector<std::string_view>& names);
// The same, also accepting the one-member object {"<name>": null} as that name.
std::string read_unit_enum(const Json& v, const std::vector<std::string_view>& names);

}  // namespace tolvar
