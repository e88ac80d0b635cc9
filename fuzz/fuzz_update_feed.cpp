// The update feed on arbitrary text, picked by the first byte: the release record the update check reads
// (parsed strictly, then read as the check reads it) or the release list (releases.json). The record reads or
// throws UpdaterError; the list reads or throws JsonError; what reads goes to the pages' writers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "platform/self_update.hpp"
#include "services/updater/releases.hpp"

namespace self_update = tolvar::self_update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input;
  if (!fuzz::split(data, size, input)) return 0;
  try {
    if ((input.selector & 1) == 0) {
      const tolvar::Json body = tolvar::json::parse_strict(input.rest);
      const self_update::ReleaseRecord record = self_update::read_release_record(body);
      if (!record.has_entry && (!record.url.empty() || !record.signature.empty())) __builtin_trap();
      (void)record.version.text();
      (void)tolvar::json::dump_compact(body);
    } else {
      const auto notes = tolvar::updater::read_release_list(std::string(input.rest));
      (void)tolvar::json::dump_compact(tolvar::updater::release_notes_to_json(notes));
      for (const auto& note : notes) (void)tolvar::updater::is_older_version("1.2.3", note.version);
    }
  } catch (const tolvar::JsonError& e) {
    (void)e.describe_without_values();
  } catch (const self_update::UpdaterError&) {
  }
  return 0;
}
