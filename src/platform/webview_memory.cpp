/*
 * Keeps the last recorded level in one process-wide atomic, which reads as normal until the first
 * store.
 */
#include "platform/webview_memory.hpp"

#include <atomic>

namespace tolvar {

namespace {
std::atomic<MemoryLevel> recorded_level{MemoryLevel::normal};
}

void record_webview_memory_level(MemoryLevel level) {
  recorded_level.store(level);
}

MemoryLevel recorded_webview_memory_level() {
  return recorded_level.load();
}

}  // namespace tolvar
