// The memory-usage target of the web views. WebKitGTK takes its memory-pressure settings only when a web
// context is made, so the window host records here the level it last applied to its views; at the low level
// it also empties the memory cache of the site's web context (hosts/gtk/view_footprint). Safe from any
// thread.
#pragma once

namespace tolvar {

enum class MemoryLevel { normal = 0, low = 1 };

void record_webview_memory_level(MemoryLevel level);
MemoryLevel recorded_webview_memory_level();

}  // namespace tolvar
