// Join links reaching the running program: the first usable start-up link waits in the pending-join slot;
// a link handed over later raises the main window and goes to the pages as "discord://join".
#pragma once

#include <string>
#include <vector>

#include "app/window_policy.hpp"
#include "base/event_sink.hpp"
#include "services/join_link/join_link.hpp"

namespace tolvar {

inline constexpr std::string_view kJoinEvent = "discord://join";

// Stores the target of the first link that parses as a join link; emits nothing.
void store_startup_join(const std::vector<std::string>& links, join_link::PendingJoin& slot);

// The "deep-link://new-url" listener: a JSON array of link strings (anything else is ignored whole); the
// first join link raises the main window and is emitted.
void handle_deep_link_urls(const Json& payload, WindowHost* host, EventSink& events);

}  // namespace tolvar
