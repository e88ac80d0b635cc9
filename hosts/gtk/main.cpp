// tolvar: the launcher's window. The entry point only runs the window host.
#include "window_app.hpp"

int main(int argc, char** argv) {
  return tolvar::run_window_host(argc, argv);
}
