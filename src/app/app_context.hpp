// The compiled-in application context: the product's identity, the window "main" and the link schemes. Built
// once at start-up (on a thread with an 8 MiB stack) before the window exists; read-only afterwards.
#pragma once

#include <string>
#include <vector>

namespace tolvar {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // start page inside the embedded site
  std::string title = "Tolvar Launcher";
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 640;
  bool center = true;
  bool decorations = false;  // the pages draw the title bar
  bool shadow = true;        // the frameless window keeps its shadow and resize edges
  bool resizable = true;
};

struct AppContext {
  std::string product_name = "Tolvar Launcher";
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::vector<std::string> deep_link_schemes;
};

AppContext create_app_context();

}  // namespace tolvar
