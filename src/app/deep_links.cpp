/*
 * Keeps the launcher's current links, filled from the start arguments or a start list and replaced
 * by a later hand-over. Each way in asks link_scheme() first and keeps a link only when its scheme
 * is the launcher's. After construction, current() and on_hand_over() share the list under the
 * mutex.
 */
#include "app/deep_links.hpp"

namespace tolvar {

namespace {

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> link_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
    scheme.push_back(lower(text[i]));
  }
  // The whole text is checked, not just the scheme: "tolvar:a b" is refused for its space. As
  // unsigned char, UTF-8 bytes from 0x80 up don't read as negative and so as control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> single_link_argument(const std::vector<std::string>& argv,
                                                std::string_view scheme) {
  if (argv.size() != 2) return std::nullopt;
  const auto found = link_scheme(argv[1]);
  if (!found || *found != scheme) return std::nullopt;
  return argv[1];
}

DeepLinks::DeepLinks(const std::vector<std::string>& argv) {
  if (auto link = single_link_argument(argv)) current_.push_back(std::move(*link));
}

DeepLinks::DeepLinks(StartLinks start) {
  for (auto& link : start.links) {
    if (link_scheme(link) == std::optional<std::string>(kDeepLinkScheme)) current_.push_back(std::move(link));
  }
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::on_hand_over(const std::vector<std::string>& argv, EventSink& events) {
  auto link = single_link_argument(argv);
  if (!link) return;
  {
    // Recorded before the emit and unlocked by then, so whatever handles the event can call
    // current() and find the new link.
    std::lock_guard lock(mutex_);
    current_ = {*link};
  }
  events.emit(kNewUrlEvent, Json::array({*link}));
}

}  // namespace tolvar
