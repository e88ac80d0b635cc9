// The baseline of the window benchmark: a bare WebKitGTK window of the same library showing one small static
// page (dark, one line of text), sized like the launcher's window, with the launcher's acceleration policy
// (no hardware acceleration where there is no GPU to render with). Closes when its window is closed.
//   bare_webkit_window [TITLE [SITE]]
// With SITE (a folder, such as a static export), the window shows SITE's index.html instead, read from the
// folder under a scheme of its own with the launcher's lookup: the exact path, then with ".html", then
// "/index.html", else "index.html".
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The same decision as the launcher's window: software GL when forced, without a render node, or when the
// X server renders without DRI.
bool renders_without_gpu() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && *forced != '0')
    return true;
  bool render_node = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
  if (!render_node) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(x, "DRI3", &opcode, &event, &error) &&
         !XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

std::filesystem::path site;

std::string content_type(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "text/plain";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::filesystem::path file;
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    const std::filesystem::path p = site / std::filesystem::path(candidate).relative_path();
    std::error_code ec;
    if (candidate.find("..") == std::string::npos && std::filesystem::is_regular_file(p, ec)) {
      file = p;
      break;
    }
  }
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const gssize size = static_cast<gssize>(body.size());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, content_type(file).c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  if (argc > 2) {
    site = argv[2];
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare-site", serve, nullptr,
                                           nullptr);
  }
  GtkWidget* view = webkit_web_view_new();
  if (renders_without_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 2) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-site://localhost/");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style=\"background:#070708;color:#fff;"
                              "font:48px sans-serif;margin:40px\">Hello from a bare web view</body></html>",
                              "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
