#include "web_views.hpp"

#include <algorithm>

namespace tolvar {

void WebViews::add(ViewEntry entry) {
  entries_.push_back(std::move(entry));
}

void WebViews::remove(WebKitWebView* view) {
  std::erase_if(entries_, [view](const ViewEntry& e) { return e.view == view; });
}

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

}  // namespace tolvar
