// instances.json as start-up reads it, on arbitrary bytes: parsed strictly, then every element read as an
// instance record, all or nothing. A record that reads is written back in its stored form, and that form
// reads to the same record and writes to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/instance/minecraft_instance.hpp"
#include "util/json.hpp"

namespace {

namespace instance = tolvar::instance;

void round_trip(const instance::MinecraftInstance& record) {
  const std::string stored = tolvar::json::dump_compact(instance::serialize_instance(record));
  instance::MinecraftInstance again;
  try {
    again = instance::deserialize_instance(tolvar::json::parse_strict(stored));
  } catch (const tolvar::JsonError&) {
    __builtin_trap();  // the stored form must read back
  }
  if (!(again == record)) __builtin_trap();
  if (tolvar::json::dump_compact(instance::serialize_instance(again)) != stored) __builtin_trap();
  (void)tolvar::json::dump_compact(instance::instance_to_response(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<instance::MinecraftInstance> records;
  try {
    const tolvar::Json doc = tolvar::json::parse_strict(text);
    tolvar::json::expect_array(doc);
    for (const auto& element : doc) records.push_back(instance::deserialize_instance(element));
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
    return 0;
  }
  for (const auto& record : records) round_trip(record);
  return 0;
}
