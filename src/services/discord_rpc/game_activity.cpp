#include "services/discord_rpc/game_activity.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOLVAR_AVX2_SIFT 1
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::discord_rpc {
namespace {

constexpr std::size_t kTitleLimit = 64;
constexpr std::uint32_t kDefaultPort = 25565;

// Decodes the UTF-8 character starting at `i` (input is valid UTF-8); answers its code point and length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [cp, n] = decode_at(s, 0);
    if (!is_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = decode_at(s, start);
    if (!is_space(cp)) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  auto t = trim(s);
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

struct Pcre2CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One character (its UTF-8 bytes) that is a Unicode letter (Alphabetic), a number (N) or "_". The compiled
// pattern is shared; each call has its own match data.
bool is_word_char(std::string_view character) {
  static const std::unique_ptr<pcre2_code, Pcre2CodeFree> pattern = [] {
    int code = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, Pcre2CodeFree>(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(^[\p{Alphabetic}\p{N}_]$)"), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr));
  }();
  if (!pattern) return false;
  std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree> match(
      pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
  if (!match) return false;
  return pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(character.data()), character.size(), 0, 0,
                     match.get(), nullptr) > 0;
}

std::optional<std::uint32_t> parse_port(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

// The phrases the rules look for, as bits of a set.
enum Phrase : unsigned {
  kChat = 1u << 0,
  kStartingServer = 1u << 1,
  kStoppingServer = 1u << 2,
  kSoundEngine = 1u << 3,
  kConnecting = 1u << 4,
  kMadeAdvancement = 1u << 5,
  kCompletedChallenge = 1u << 6,
  kReachedGoal = 1u << 7,
};
constexpr std::array<std::string_view, 8> kPhrases = {"[CHAT] ",
                                                      "Starting integrated minecraft server",
                                                      "Stopping singleplayer server as player logged out",
                                                      "Sound engine started",
                                                      "Connecting to ",
                                                      "has made the advancement [",
                                                      "has completed the challenge [",
                                                      "has reached the goal ["};

// Finds which phrases occur in a line in one pass (a multi-phrase Wu-Manber search over three-byte blocks):
// a window as long as the shortest phrase moves along the line by as much as its last block allows, and the
// phrases are compared only where that block may end some phrase's first kWindow bytes. Most game lines hold
// none of them and are passed over in steps of five bytes.
class PhraseScanner {
 public:
  static constexpr std::size_t kWindow = 7;  // the shortest phrase
  static constexpr std::size_t kBlock = 3;
  static constexpr std::size_t kBlocks = 8192;

  constexpr PhraseScanner() {
    for (auto& s : shift_) s = kWindow - kBlock + 1;
    for (auto& e : ends_) e = 0;
    for (std::size_t p = 0; p < kPhrases.size(); ++p) {
      const auto phrase = kPhrases[p];
      for (std::size_t q = kBlock - 1; q < kWindow; ++q) {
        auto& s = shift_[block(phrase.data() + q + 1 - kBlock)];
        s = std::min<std::uint8_t>(s, static_cast<std::uint8_t>(kWindow - 1 - q));
      }
      ends_[block(phrase.data() + kWindow - kBlock)] |= 1u << p;
    }
  }

  // The set of phrases found anywhere in `line`.
  unsigned scan(std::string_view line) const {
    unsigned found = 0;
    const std::size_t n = line.size();
    const char* data = line.data();
    for (std::size_t i = kWindow - 1; i < n;) {
      const std::size_t b = block(data + i + 1 - kBlock);
      if (const std::size_t s = shift_[b]; s != 0) {
        i += s;
        continue;
      }
      const std::size_t start = i + 1 - kWindow;
      for (unsigned candidates = ends_[b] & ~found; candidates != 0; candidates &= candidates - 1) {
        const auto p = static_cast<std::size_t>(__builtin_ctz(candidates));
        const auto phrase = kPhrases[p];
        if (n - start >= phrase.size() && data[start] == phrase[0] && data[start + 1] == phrase[1] &&
            std::memcmp(data + start, phrase.data(), phrase.size()) == 0)
          found |= 1u << p;
      }
      ++i;
    }
    return found;
  }

 private:
  static constexpr std::size_t block(const char* at) {
    const auto a = static_cast<unsigned char>(at[0]);
    const auto b = static_cast<unsigned char>(at[1]);
    const auto c = static_cast<unsigned char>(at[2]);
    return ((std::size_t{a} << 10) ^ (std::size_t{b} << 5) ^ c) & (kBlocks - 1);
  }
  std::array<std::uint8_t, kBlocks> shift_{};
  std::array<std::uint8_t, kBlocks> ends_{};
};

constexpr PhraseScanner kScanner;

// advancement_from_line, given the phrases the line holds.
std::optional<std::string> advancement_in(std::string_view line, std::string_view player_name,
                                          unsigned found) {
  if (!(found & kChat) || player_name.empty()) return std::nullopt;
  if (!(found & (kMadeAdvancement | kCompletedChallenge | kReachedGoal))) return std::nullopt;
  auto chat = line.substr(line.find(kPhrases[0]) + kPhrases[0].size());
  // A player's own message ("<name> text") never announces an advancement.
  if (chat.starts_with('<')) return std::nullopt;
  std::size_t phrase_at = std::string_view::npos;
  std::string_view phrase;
  for (Phrase p : {kMadeAdvancement, kCompletedChallenge, kReachedGoal}) {
    if (!(found & p)) continue;
    // A phrase of the line may lie before the chat marker only.
    phrase = kPhrases[static_cast<std::size_t>(__builtin_ctz(p))];
    phrase_at = chat.find(phrase);
    if (phrase_at != std::string_view::npos) break;
  }
  if (phrase_at == std::string_view::npos) return std::nullopt;
  auto name_part = trim(chat.substr(0, phrase_at));
  if (name_part.size() < player_name.size()) return std::nullopt;
  const auto start = name_part.size() - player_name.size();
  if ((static_cast<unsigned char>(name_part[start]) & 0xC0) == 0x80) return std::nullopt;
  if (!ascii_iequal(name_part.substr(start), player_name)) return std::nullopt;
  if (start > 0) {
    std::size_t prev = start - 1;
    while (prev > 0 && (static_cast<unsigned char>(name_part[prev]) & 0xC0) == 0x80) --prev;
    if (is_word_char(name_part.substr(prev, start - prev))) return std::nullopt;
  }
  auto rest = trim_end(chat.substr(phrase_at + phrase.size()));
  if (rest.empty() || rest.back() != ']') return std::nullopt;
  auto title = trim(rest.substr(0, rest.size() - 1));
  if (title.empty()) return std::nullopt;
  std::size_t i = 0;
  for (std::size_t count = 0; i < title.size() && count < kTitleLimit; ++count)
    i += decode_at(title, i).second;
  return std::string(title.substr(0, i));
}

// state_from_line, given the phrases the line holds.
std::optional<ActivityState> state_in(std::string_view line, const ActivityState& current, unsigned found) {
  using Kind = ActivityState::Kind;
  if (found & kStartingServer) return ActivityState{Kind::Singleplayer, {}};
  if (found & kStoppingServer) return ActivityState{Kind::MainMenu, {}};
  if ((found & kSoundEngine) && current.kind == Kind::Starting) return ActivityState{Kind::MainMenu, {}};
  if (!(found & kConnecting)) return std::nullopt;
  auto after = line.substr(line.find(kPhrases[4]) + kPhrases[4].size());
  auto comma = after.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  auto host = trim(after.substr(0, comma));
  auto port = parse_port(trim(after.substr(comma + 2)));
  if (host.empty() || !port) return std::nullopt;
  // An IPv6 host is bracketed, so its port stays apart from it.
  std::string address = host.find(':') != std::string_view::npos && !host.starts_with('[')
                            ? "[" + std::string(host) + "]"
                            : std::string(host);
  if (*port != kDefaultPort) address += ":" + std::to_string(*port);
  return ActivityState{Kind::Multiplayer, address};
}

}  // namespace

std::optional<std::string> advancement_from_line(std::string_view line, std::string_view player_name) {
  return advancement_in(line, player_name, kScanner.scan(line));
}

std::optional<ActivityState> state_from_line(std::string_view line, const ActivityState& current) {
  return state_in(line, current, kScanner.scan(line));
}

namespace {

constexpr std::size_t kReach = 7;  // the farthest anchor byte from a phrase's start

#if defined(TOLVAR_AVX2_SIFT)
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// holds_anchor over the starts 0 to n - 8, 32 at a time; n is at least 32 + kReach.
__attribute__((target("avx2"))) bool anchors_avx2(const char* s, std::size_t n) {
  constexpr std::size_t kLanes = 32;
  const __m256i open = _mm256_set1_epi8('['), upper_h = _mm256_set1_epi8('H');
  const __m256i upper_s = _mm256_set1_epi8('S'), lower_g = _mm256_set1_epi8('g'),
                lower_n = _mm256_set1_epi8('n');
  const __m256i upper_c = _mm256_set1_epi8('C'), lower_i = _mm256_set1_epi8('i');
  const std::size_t last = n - kLanes - kReach;
  for (std::size_t i = 0;; i += kLanes) {
    if (i > last) i = last;
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
    const __m256i eighth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + kReach));
    __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(first, open), _mm256_cmpeq_epi8(third, upper_h));
    hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(first, upper_s),
                                                _mm256_or_si256(_mm256_cmpeq_epi8(eighth, lower_g),
                                                                _mm256_cmpeq_epi8(eighth, lower_n))));
    hit = _mm256_or_si256(
        hit, _mm256_and_si256(_mm256_cmpeq_epi8(first, upper_c), _mm256_cmpeq_epi8(eighth, lower_i)));
    if (!_mm256_testz_si256(hit, hit)) return true;
    if (i == last) return false;
  }
}
#endif

// Whether the line holds an anchor of a phrase that matters: only "[CHAT] " (no advancement without it) and
// the four state phrases. Each start of one of them holds an anchor: '[' with 'H' two on, 'S' with 'g' (the
// two server lines) or 'n' (the sound engine) seven on, 'C' with 'i' seven on. Anchors are looked for 32 or
// 16 starts at a time.
bool holds_anchor(std::string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  auto anchored = [s, n](std::size_t i) {
    return (s[i] == '[' && i + 2 < n && s[i + 2] == 'H') ||
           (i + kReach < n && ((s[i] == 'S' && (s[i + kReach] == 'g' || s[i + kReach] == 'n')) ||
                               (s[i] == 'C' && s[i + kReach] == 'i')));
  };
#if defined(TOLVAR_AVX2_SIFT)
  // Of the starts after the last block only the seventh from the end can hold a phrase ("[CHAT] ").
  if (kHasAvx2 && n >= 32 + kReach) return anchors_avx2(s, n) || anchored(n - kReach);
#endif
#if defined(__SSE2__)
  constexpr std::size_t kLanes = 16;
  if (n >= kLanes + kReach) {
    const auto at = [s](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); };
    const auto byte = [](char c) { return _mm_set1_epi8(c); };
    const std::size_t last = n - kLanes - kReach;
    for (std::size_t i = 0;; i += kLanes) {
      if (i > last) i = last;
      const __m128i first = at(i);
      const __m128i second = at(i + 2);
      const __m128i eighth = at(i + kReach);
      const __m128i chat = _mm_and_si128(_mm_cmpeq_epi8(first, byte('[')), _mm_cmpeq_epi8(second, byte('H')));
      const __m128i sound_or_server =
          _mm_and_si128(_mm_cmpeq_epi8(first, byte('S')),
                        _mm_or_si128(_mm_cmpeq_epi8(eighth, byte('g')), _mm_cmpeq_epi8(eighth, byte('n'))));
      const __m128i connecting =
          _mm_and_si128(_mm_cmpeq_epi8(first, byte('C')), _mm_cmpeq_epi8(eighth, byte('i')));
      if (_mm_movemask_epi8(_mm_or_si128(chat, _mm_or_si128(sound_or_server, connecting))) != 0) return true;
      if (i == last) break;
    }
    // Of the starts after the last block only the seventh from the end can hold a phrase ("[CHAT] ").
    return anchored(n - kReach);
  }
#endif
  for (std::size_t i = 0; i < n; ++i)
    if (anchored(i)) return true;
  return false;
}

}  // namespace

bool may_change_activity(std::string_view line) {
  if (!holds_anchor(line)) return false;
  // A line with chat never moves the state, and a player's message never announces an advancement.
  const auto chat_at = line.find(kPhrases[0]);
  const auto text_at = chat_at + kPhrases[0].size();
  return chat_at == std::string_view::npos || text_at >= line.size() || line[text_at] != '<';
}

PresenceChange apply_log_line(GameActivity& activity, std::string_view line) {
  const unsigned found = kScanner.scan(line);
  if (found == 0) return PresenceChange::none;
  if (auto title = advancement_in(line, activity.player_name, found)) {
    activity.last_advancement = std::move(*title);
    return PresenceChange::advancement;
  }
  // Chat is typed by players; none of it moves the state.
  if (found & kChat) return PresenceChange::none;
  auto next = state_in(line, activity.activity_state, found);
  if (!next || *next == activity.activity_state) return PresenceChange::none;
  activity.activity_state = std::move(*next);
  activity.world_name.reset();
  activity.server_name.reset();
  return PresenceChange::state;
}

PresenceChange update_presence_from_log_line(GameActivitySlot& slot, const std::string& instance_id,
                                             std::string_view line, const PresenceSender& send) {
  std::optional<GameActivity> changed;
  PresenceChange change = PresenceChange::none;
  // Most lines hold no phrase of the rules: those are passed over without taking the lock.
  if (!may_change_activity(line)) return change;
  try {
    std::lock_guard lock(slot.mutex);
    if (!slot.activity || slot.activity->instance_id != instance_id) return PresenceChange::none;
    change = apply_log_line(*slot.activity, line);
    if (change != PresenceChange::none) changed = *slot.activity;
  } catch (...) {
    log::warn("discord", "game log line not applied to the presence: " + describe_current_failure());
    return PresenceChange::none;
  }
  if (changed && send) {
    try {
      send(*changed);
    } catch (...) {
      log::warn("discord", "presence update not sent: " + describe_current_failure());
    }
  }
  return change;
}

}  // namespace tolvar::discord_rpc
