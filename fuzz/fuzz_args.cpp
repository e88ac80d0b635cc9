// The command argument reader on arbitrary call bodies: every read either answers or throws its rejection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "util/json.hpp"

namespace {

// Each read gets its own call, so a rejection ends that read alone and the later ones still run on
// the same body. An exception of another type passes through and reaches libFuzzer as a crash.
template <typename F>
void attempt(F&& read) {
  try {
    read();
  } catch (const tolvar::CallRejected&) {
  } catch (const tolvar::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's buffer has no terminating NUL, so the length has to come from `size`.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolvar::Json body;
  try {
    body = tolvar::json::parse_strict(text);
  } catch (const tolvar::JsonError&) {
    return 0;
  }
  // Valid JSON can also be an array, a number or a bare string; those stop here, before `Args` is
  // built over the body.
  if (!body.is_object()) return 0;
  const tolvar::Args args("fuzz_command", body);
  attempt([&] { (void)args.required<std::string>("instanceId"); });
  attempt([&] { (void)args.optional<std::string>("name"); });
  attempt([&] { (void)args.required<bool>("deleteFiles"); });
  // The integer reads differ in width and sign to reach different range limits: 70000 fits 32 bits
  // but not `port`, and 300 fits `port` but not `level`.
  attempt([&] { (void)args.optional<std::uint32_t>("memoryMb"); });
  attempt([&] { (void)args.optional<std::uint16_t>("port"); });
  attempt([&] { (void)args.optional<std::uint8_t>("level"); });
  attempt([&] { (void)args.optional<std::int32_t>("width"); });
  attempt([&] { (void)args.optional<std::int64_t>("offset"); });
  attempt([&] { (void)args.optional<std::uint64_t>("size"); });
  attempt([&] { (void)args.optional<double>("scale"); });
  attempt([&] { (void)args.optional<std::vector<std::string>>("ids"); });
  attempt([&] { (void)args.optional<std::vector<std::uint8_t>>("bytes"); });
  attempt([&] {
    (void)args.optional_with("loader", [](const tolvar::Json& v) {
      static constexpr std::string_view kWords[] = {"vanilla", "fabric", "forge", "neoforge", "quilt"};
      return tolvar::json::read_unit_word(v, kWords);
    });
  });
  return 0;
}
