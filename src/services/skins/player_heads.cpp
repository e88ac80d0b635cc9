/*
 * Turns a player-head path into a PNG data address, with the response cache as the fallback.
 * player_head_data_url refuses a path that is_player_head_path does not accept before it can
 * become part of an address or a cache key. Online, the picture is fetched first and a success
 * replaces the kept entry; the cache is read only when offline or after a failed fetch.
 */
#include "services/skins/player_heads.hpp"

#include <charconv>

#include "services/cache/response_cache.hpp"
#include "services/skins/skin_http.hpp"
#include "util/base64.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"

namespace tolvar::skins {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kDataPrefix = "data:image/png;base64,";

// Empty text passes, so callers test for emptiness themselves.
bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

std::string cache_key(std::string_view path) {
  return "player_heads:" + std::string(path);
}

std::string fetch_png(std::string_view base, std::string_view path) {
  const HttpClient client(skin_api_profile());
  HttpResponse response;
  try {
    response = client.get(std::string(base) + std::string(path));
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  // Bounds what is encoded and cached: a picture of exactly 1048576 bytes passes and becomes
  // 1398104 base64 characters.
  if (response.body.size() > kMaxSkinBytes) throw skin_too_large_error();
  if (!response.body.starts_with(kPngSignature))
    throw make_command_error(ErrorKind::parse, "Received unexpected data.",
                             "the answer is not a PNG picture");
  return std::string(kDataPrefix) + base64_encode(response.body);
}

}  // namespace

bool is_player_head_path(std::string_view path) {
  if (path.starts_with("/skin/")) {
    const std::string_view name = path.substr(6);
    return !name.empty() && name.size() <= 32 && all_of(name, name_char);
  }
  if (!path.starts_with("/avatar/")) return false;
  const std::string_view rest = path.substr(8);
  // "/avatar/ab12/64" splits into id "ab12" and size "64". Only the first slash splits, so a
  // further one lands in the size and fails the digit test.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view id = rest.substr(0, slash);
  const std::string_view size = rest.substr(slash + 1);
  if (id.empty() || id.size() > 36 || !all_of(id, id_char)) return false;
  if (size.empty() || size.size() > 3 || !all_of(size, digit)) return false;
  int pixels = 0;
  // The text is one to three digits by now, so parsing can neither fail nor overflow and its
  // result needs no check. "008" passes as 8, and "007" is refused.
  std::from_chars(size.data(), size.data() + size.size(), pixels);
  return pixels >= 8 && pixels <= 512;
}

std::string player_head_data_url(std::string_view base, std::string_view path,
                                 const std::filesystem::path& cache_dir, bool online) {
  // The refused path is cut to 80 bytes so that a very long one does not swell the error detail.
  if (!is_player_head_path(path))
    throw make_command_error_owned(ErrorKind::invalid_input, "That picture isn't available.",
                                   "not a player-head path: " + std::string(path.substr(0, 80)));
  // Accepts an entry of any age, but one that is not text with the expected prefix counts as a
  // miss.
  const auto kept = [&]() -> std::optional<std::string> {
    auto data = cache::read_cache_entry_data(cache_dir, cache_key(path), cache::kNoMaxAge);
    if (data && data->is_string() && data->get_ref<const std::string&>().starts_with(kDataPrefix))
      return data->get<std::string>();
    return std::nullopt;
  };
  if (!online) {
    if (auto hit = kept()) return *hit;
    throw offline_error();
  }
  try {
    std::string url = fetch_png(base, path);
    cache::write_cache_entry(cache_dir, cache_key(path), Json(url));
    return url;
  } catch (const CommandError& e) {
    auto hit = kept();
    // Rethrows the failure that led here, so the caller learns why the fetch failed and not merely
    // that the cache had nothing.
    if (!hit) throw;
    log::info("skins", "player head answered from the cache after: " + describe_failure(e));
    return *hit;
  }
}

}  // namespace tolvar::skins
