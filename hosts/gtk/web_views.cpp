/*
 * Keeps the view records in one process-wide list, in the order they were added, and searches it
 * linearly by view pointer or label. A separate helper reads the action and address out of a
 * WebKit policy decision.
 */
#include "web_views.hpp"

#include <algorithm>

namespace tolvar {

void WebViews::add(ViewEntry entry) {
  entries_.push_back(std::move(entry));
}

void WebViews::remove(WebKitWebView* view) {
  std::erase_if(entries_, [view](const ViewEntry& e) { return e.view == view; });
}

// The result points into the vector, so a later add() or remove() can leave it dangling.
const ViewEntry* WebViews::find(WebKitWebView* view) const {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [view](const ViewEntry& e) { return e.view == view; });
  return it == entries_.end() ? nullptr : &*it;
}

GtkWindow* WebViews::window(const std::string& label) const {
  for (const auto& e : entries_) {
    if (e.label == label) return e.window;
  }
  return nullptr;
}

WebViews& web_views() {
  static WebViews views;
  return views;
}

RequestedNavigation requested_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return {};
  }
  // This cast is valid just for the two decision types let through above.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return {action, uri ? uri : ""};
}

}  // namespace tolvar
