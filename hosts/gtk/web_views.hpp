// The web views of the process: which window holds each one, under which label, and whether it shows the
// embedded site (only those get the native bridge and the events). Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tolvar {

struct ViewEntry {
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  std::string label;
  bool app_site = false;  // created for the embedded site
};

class WebViews {
 public:
  void add(ViewEntry entry);
  void remove(WebKitWebView* view);
  std::vector<ViewEntry> all() const { return entries_; }
  const ViewEntry* find(WebKitWebView* view) const;
  // The window of the view labelled `label`, or null.
  GtkWindow* window(const std::string& label) const;

 private:
  std::vector<ViewEntry> entries_;
};

WebViews& web_views();

// What a navigation or new-window decision asks for: its action and address ("" when it names none). Both
// are null for any other kind of policy decision.
struct RequestedNavigation {
  WebKitNavigationAction* action = nullptr;
  const char* uri = nullptr;
};
RequestedNavigation requested_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace tolvar
