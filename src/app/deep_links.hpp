// Links of the launcher's own scheme arriving on a command line: at start (the program's own arguments) and
// from a second copy's hand-over. Thread-safe; the host calls it on its main thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"

namespace tolvar {

inline constexpr std::string_view kDeepLinkScheme = "tolvar";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The scheme of `text` in lower case when it reads as an absolute link (scheme ':' rest, no spaces or control
// characters), else nothing.
std::optional<std::string> link_scheme(std::string_view text);

// The link when `argv` (program path first) holds exactly one argument and it is a link of `scheme`.
std::optional<std::string> single_link_argument(const std::vector<std::string>& argv,
                                                std::string_view scheme = kDeepLinkScheme);

class DeepLinks {
 public:
  // `argv`: the program's own command line, program path first.
  explicit DeepLinks(const std::vector<std::string>& argv);
  // Links handed over as a list (the devhost's trailing arguments), each kept when it is a link of the
  // scheme.
  struct StartLinks {
    std::vector<std::string> links;
  };
  explicit DeepLinks(StartLinks start);

  // The links the program was started with, or the last one a hand-over brought.
  std::vector<std::string> current() const;

  // A second copy's command line: when it is exactly one link of the scheme, records it as the current link
  // and emits "deep-link://new-url" with a list holding that link. Anything else is passed over.
  void on_hand_over(const std::vector<std::string>& argv, EventSink& events);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

}  // namespace tolvar
