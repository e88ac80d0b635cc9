// How the window's web views start small and dark: the first-frame colour of the window and the view, the
// settings that keep the web process lean, and whether the machine renders without GPU acceleration (then
// compositing is off and the pages are told to hold still). Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/webview_memory.hpp"

namespace tolvar {

// The page background of the default theme; every theme is dark, so the first frame never flashes light.
inline constexpr std::string_view kFirstFrameColor = "#070708";

// True when the display offers no direct GPU rendering: an X server without DRI2/DRI3 (Xvfb, remote X), no
// render node under /dev/dri, or LIBGL_ALWAYS_SOFTWARE set. Decided once per process.
bool renders_without_gpu();

// Asks GTK for its dark look (gtk-application-prefer-dark-theme): the pop-ups of select fields are GTK menus,
// and the web views take the preference as the pages' colour scheme, so native controls match the dark
// pages. Call once after GTK is initialised, before the first window.
void prefer_dark_controls();

// The window and its view paint `color` until the page paints its own background.
void paint_first_frame(GtkWindow* window, WebKitWebView* view, std::string_view color);

// Lean settings of a view showing the embedded site: Web Audio and media streams (unused) off; when rendering
// in software also no hardware acceleration and a document-start flag `window.__TOLVAR_RENDERING__ =
// "software"` the pages read to show still frames.
void apply_lean_view_settings(WebKitWebView* view);

// Applies the window's memory level to a web context: the smallest cache model at every level, and at the
// low level (minimized, or a game running) the memory cache of its web processes emptied, so decoded
// pictures and resources are held again only once the pages ask for them. Logs the level it applied.
void apply_context_memory_level(WebKitWebContext* context, MemoryLevel level);

}  // namespace tolvar
