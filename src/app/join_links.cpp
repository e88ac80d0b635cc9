/*
 * Turns lists of link strings into at most one join target. Links present at start-up are parsed
 * and the target is left in a slot, while links that arrive later raise the window and are emitted
 * as an event. Both paths stop at the first link that parses.
 */
#include "app/join_links.hpp"

#include "app/deep_links.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

void store_startup_join(const std::vector<std::string>& links, join_link::PendingJoin& slot) {
  for (const auto& link : links) {
    if (auto target = join_link::parse_join_link(link)) {
      // The first match wins; when nothing parses, the slot is left untouched.
      slot.store(std::move(*target));
      return;
    }
  }
}

void handle_deep_link_urls(const Json& payload, WindowHost* host, EventSink& events) {
  if (!payload.is_array()) return;
  // The whole array is checked before anything happens, so a bad last item also stops a good first
  // one, and the string reads below cannot meet another type.
  for (const auto& item : payload)
    if (!item.is_string() || !link_scheme(item.get<std::string>())) return;
  for (const auto& item : payload) {
    auto target = join_link::parse_join_link(item.get<std::string>());
    if (!target) continue;
    if (host) host->raise_main_window();
    try {
      events.emit(kJoinEvent, join_link::serialize_join_target(*target));
    } catch (const std::exception& e) {
      log::warn("deep-link", "join event not emitted: " + describe_failure(e));
    }
    // Ends here even when the emit failed; later join links are not tried.
    return;
  }
}

}  // namespace tolvar
