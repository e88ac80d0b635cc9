/*
 * Writes a fix as a tagged JSON object and wraps it with its label for the pages. The tags and
 * field names must match kTags and kVariants in the reader, or read_fix_action rejects an action
 * that a page sends back.
 */
#include "services/content/fix_action.hpp"

#include <type_traits>

namespace tolvar::content {

Json serialize_fix_action(const FixAction& action) {
  Json out = Json::object();
  std::visit(
      [&](const auto& fix) {
        using T = std::decay_t<decltype(fix)>;
        if constexpr (std::is_same_v<T, SetMemoryFix>) {
          out["type"] = "set_memory";
          out["mb"] = fix.mb;
        } else if constexpr (std::is_same_v<T, InstallModFix>) {
          out["type"] = "install_mod";
          serialize_source_field(out, fix.source);
          out["project_id"] = fix.project_id;
          out["name"] = fix.name;
        } else if constexpr (std::is_same_v<T, DisableModFix>) {
          out["type"] = "disable_mod";
          out["file_name"] = fix.file_name;
          out["name"] = fix.name;
        } else if constexpr (std::is_same_v<T, UseJavaFix>) {
          out["type"] = "use_java";
          out["major"] = fix.major;
        } else if constexpr (std::is_same_v<T, RepairFix>) {
          out["type"] = "repair";
        } else {
          // Takes what the branches above leave, which is OpenUrlFix. A new alternative needs its
          // own branch: without a url member it won't compile here, and with one it would be
          // tagged open_url.
          out["type"] = "open_url";
          out["url"] = fix.url;
        }
      },
      action);
  return out;
}

Json serialize_fix_suggestion(const FixSuggestion& suggestion) {
  Json out = Json::object();
  out["label"] = suggestion.label;
  out["action"] = serialize_fix_action(suggestion.action);
  return out;
}

}  // namespace tolvar::content
