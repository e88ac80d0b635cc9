// The launcher's window as window_bench runs it for its content scene: `tolvar`'s window host with every
// outside address read from an endpoints file, so the content page searches a loopback fake.
//   bench_window_host --endpoints FILE [ARG]...
#include <cstring>
#include <vector>

#include "window_app.hpp"

int main(int argc, char** argv) {
  tolvar::WindowHostOptions options;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--endpoints") && i + 1 < argc) {
      options.endpoints = tolvar::Endpoints::from_file(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  return tolvar::run_window_host(static_cast<int>(rest.size()) - 1, rest.data(), std::move(options));
}
