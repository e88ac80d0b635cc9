/*
 * Unpacks the embedded icon and hands GTK two sizes of it as the default for windows. A failure at
 * any step up to decoding is logged or yields an empty string, never an exception for a failed
 * unpacking, so start-up goes on without the icon.
 */
#include "app_icon.hpp"

#include <gtk/gtk.h>

#include "app/site_assets.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar {

std::string app_icon_png() {
  const SiteAsset* asset = find_site_asset("/icon.png");
  if (!asset) return {};
  try {
    return decompress_site_asset(*asset);
  } catch (const std::exception& e) {
    log::warn("window", "the embedded icon does not decode: " + describe_failure(e));
    return {};
  }
}

void set_default_window_icon() {
  const std::string png = app_icon_png();
  if (png.empty()) {
    log::warn("window", "no embedded icon; windows keep the default icon");
    return;
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool loaded = false;
  if (loader) {
    // A failed write has already filled `error`, and GLib expects an empty slot, so the close that
    // follows then gets nullptr and the first message survives.
    loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
    // A loader is closed even after a failed write.
    loaded = gdk_pixbuf_loader_close(loader, loaded ? &error : nullptr) && loaded;
  }
  // The loader owns this picture; it stays valid only until the loader is released at the end.
  GdkPixbuf* full = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!full) {
    log::warn("window", std::string("the embedded icon is not a readable PNG: ") +
                            (error ? error->message : "no picture"));
  } else {
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_HYPER);
    // GTK takes its own references to the pictures, so freeing the list nodes and our scaled copy
    // is enough.
    GList* icons = g_list_append(g_list_append(nullptr, small), full);
    gtk_window_set_default_icon_list(icons);
    g_list_free(icons);
    g_object_unref(small);
  }
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
}

}  // namespace tolvar
