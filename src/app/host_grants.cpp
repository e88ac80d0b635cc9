/*
 * Decides whether a page may call one of the window host's operations. A call passes when the page
 * belongs to the embedded site, sits in the one granted window and names an operation that is in
 * the fixed table. The refusal text is built separately, so a caller asks for the verdict first
 * and formats the text when it is negative.
 */
#include "app/host_grants.hpp"

#include <algorithm>

namespace tolvar {

namespace {

constexpr std::string_view kGrantedWindow = "main";

}  // namespace

const std::vector<std::string_view>& granted_host_operations() {
  // Built once, on the first call; the views point at string literals, so the returned reference
  // stays usable for the whole run.
  static const std::vector<std::string_view> table = {
      "plugin:app|name",
      "plugin:app|version",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:os|arch",
      "plugin:os|platform",
      "plugin:os|version",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:shell|open",
      "plugin:window|close",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_focused",
      "plugin:window|is_maximized",
      "plugin:window|is_minimized",
      "plugin:window|minimize",
      "plugin:window|set_focus",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
      "plugin:window|unminimize",
  };
  return table;
}

bool host_operation_granted(std::string_view operation, std::string_view window_label, bool app_site) {
  if (!app_site || window_label != kGrantedWindow) return false;
  const auto& table = granted_host_operations();
  // The whole name must match, case included: "plugin:shell|open" passes, "plugin:shell" does not.
  return std::find(table.begin(), table.end(), operation) != table.end();
}

std::string host_operation_refusal(std::string_view operation) {
  return std::string(operation) + " not allowed";
}

}  // namespace tolvar
