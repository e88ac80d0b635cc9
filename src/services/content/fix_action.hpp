// One-click fixes offered by the health check and the crash analysis: FixAction (what is done) and
// FixSuggestion (a labelled offer of one action), their compact JSON writer and the reader of an action sent
// back by the pages. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "services/content/content_types.hpp"
#include "util/json.hpp"

namespace tolvar::content {

struct SetMemoryFix {
  std::uint32_t mb = 0;
  bool operator==(const SetMemoryFix&) const = default;
};
struct InstallModFix {
  ContentSource source = ContentSource::modrinth;
  std::string project_id;
  std::string name;
  bool operator==(const InstallModFix&) const = default;
};
struct DisableModFix {
  std::string file_name;
  std::string name;
  bool operator==(const DisableModFix&) const = default;
};
struct UseJavaFix {
  std::uint32_t major = 0;
  bool operator==(const UseJavaFix&) const = default;
};
struct RepairFix {
  bool operator==(const RepairFix&) const = default;
};
struct OpenUrlFix {
  std::string url;
  bool operator==(const OpenUrlFix&) const = default;
};

// Alternatives in tag order: set_memory, install_mod, disable_mod, use_java, repair, open_url.
using FixAction = std::variant<SetMemoryFix, InstallModFix, DisableModFix, UseJavaFix, RepairFix, OpenUrlFix>;

struct FixSuggestion {
  std::string label;
  FixAction action;
  bool operator==(const FixSuggestion&) const = default;
};

// {"type": tag, fields in order...}.
Json serialize_fix_action(const FixAction& action);
// {"label": ..., "action": {...}}.
Json serialize_fix_suggestion(const FixSuggestion& suggestion);

// Reads the pages' `action` argument (object with `type` anywhere, or the array form). Throws JsonError with
// the reader's message ("missing field `type`", "unknown variant `x`, expected ...", ...).
FixAction read_fix_action(const Json& value);

}  // namespace tolvar::content
