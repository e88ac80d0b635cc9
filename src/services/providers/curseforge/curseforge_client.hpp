// The CurseForge API client: the stored API key read afresh for every request, the key and Accept headers,
// and one table of answer errors. No retry, cache, request limit or offline check. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/providers/provider_http.hpp"
#include "util/command_error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/json_cursor.hpp"

namespace tolvar::providers {

// The stored key as it is in the settings (none when unset).
using ApiKeySource = std::function<std::optional<std::string>()>;

// "Add a CurseForge API key in Settings to enable CurseForge." / "curseforge api key not configured"
CommandError missing_api_key_error();
// True when the stored key holds something besides Unicode white space.
bool api_key_configured(const std::optional<std::string>& key);

class CurseForgeClient {
 public:
  CurseForgeClient(HttpClient http, std::string_view base, ApiKeySource key);

  const std::string& base() const { return base_; }
  bool is_configured() const { return api_key_configured(key_()); }
  // The stored key unchanged, or the missing-key error.
  std::string require_curseforge_api_key() const;

  // GET / POST of base + path (already encoded); a 2xx answer is decoded whole by `read(cursor)`. Throws
  // CommandError.
  template <typename Read>
  auto get_json(std::string_view path, Read&& read, std::stop_token stop = {}) const {
    const std::string url = base_ + std::string(path);
    return decode_answer("CurseForge", url, send("GET", url, nullptr, stop), read);
  }
  template <typename Read>
  auto post_json(std::string_view path, const Json& body, Read&& read, std::stop_token stop = {}) const {
    const std::string url = base_ + std::string(path);
    return decode_answer("CurseForge", url, send("POST", url, &body, stop), read);
  }

 private:
  // The body of a 2xx answer, or the error of its status.
  std::string send(const char* method, const std::string& url, const Json* body, std::stop_token stop) const;

  HttpClient http_;
  std::string base_;
  ApiKeySource key_;
};

}  // namespace tolvar::providers
