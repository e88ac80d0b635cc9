/*
 * Tests which host operations a page may call, depending on the operation name, the window and
 * whether the page belongs to the site. A table fixes the answers for the main window on the site.
 * A second loop then changes one of the other two conditions at a time and expects a refusal.
 */
#include "app/host_grants.hpp"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

TEST(HostGrants, GrantsWhatThePagesUseToTheSitePagesOfMainOnly) {
  struct Case {
    std::string_view operation;
    bool granted;
  };
  // Names match exactly: a trailing space, capitals or an empty name are refused. A grant does not
  // spread to its neighbours either, as toggle_maximize is allowed and maximize is not.
  const Case cases[] = {
      {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|close", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|unminimize", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|is_maximized", true},
      {"plugin:shell|open", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:app|version", true},
      {"plugin:os|platform", true},
      {"plugin:window|maximize", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_title", false},
      {"plugin:window|destroy", false},
      {"plugin:os|hostname", false},
      {"plugin:event|emit", false},
      {"plugin:event|emit_to", false},
      {"plugin:webview|internal_toggle_devtools", false},
      {"plugin:process|exit", true},
      {"plugin:process|restart", true},
      {"plugin:process|kill", false},
      {"plugin:updater|check", false},
      {"plugin:updater|download_and_install", false},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:deep-link|get_current", false},
      {"plugin:window|minimize ", false},
      {"PLUGIN:window|minimize", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_operation_granted(c.operation, "main", true), c.granted) << c.operation;
  }
  // Walks the granted list itself, so an operation added to it later is covered without a new row.
  for (const auto op : granted_host_operations()) {
    EXPECT_FALSE(host_operation_granted(op, "main", false)) << "a page off the site: " << op;
    EXPECT_FALSE(host_operation_granted(op, "sign-in", true)) << "another window: " << op;
  }
}

}  // namespace
}  // namespace tolvar
