// HTTP client on libcurl: one instance per service profile, shared connection cache, redirects followed and
// re-checked hop by hop, prompt cancellation through a stop token. Thread-safe: any number of concurrent
// requests may use one client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

enum class HttpErrorKind {
  timeout,    // the whole request, the connection attempt or the inactivity limit ran out
  connect,    // name resolution, connection or TLS handshake failed
  status,     // a reply status of 400-599 turned into an error
  other,      // anything else: bad URL, transfer failure, redirect failure, body error
  cancelled,  // the caller's stop token was requested
  offline,    // the process refuses every request (OfflineSwitch); nothing was sent
};

struct HttpError : std::runtime_error {
  HttpError(HttpErrorKind kind, std::string text, long status = 0)
      : std::runtime_error(text), kind(kind), status(status), text(std::move(text)) {}
  HttpErrorKind kind;
  long status;
  std::string text;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpProfile {
  std::string user_agent;                // empty: no User-Agent header
  std::chrono::milliseconds timeout{0};  // whole request; 0 = none
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{0};  // longest time without received bytes; 0 = none
  bool ipv4_only = false;
  bool allow_plain_http = false;  // http:// to any host, not only loopback (still http and https only)
  int max_redirects = 10;
  // Connections the shared cache may keep (in use and idle) when this profile's transfer hands one back;
  // 0: libcurl's default, which is small enough that parallel transfers never reuse a connection.
  std::size_t connection_cache = 0;
};

// One part of a multipart/form-data body: a text field, or a file with its name and content type.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// A multipart/form-data body; the parts are sent in the order they were added.
struct MultipartForm {
  std::vector<FormPart> parts;
};

// Headers named Authorization are sent only to the origin (scheme, host, port) of the request's own URL,
// never to a redirect target elsewhere.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::optional<MultipartForm> form;  // sent instead of `body`, with its multipart Content-Type
  std::optional<std::chrono::milliseconds> timeout;  // replaces the profile's whole-request time-out
  bool error_for_status = true;                      // 400-599 becomes HttpErrorKind::status
  bool decompress = true;                            // offer and decode gzip/deflate/br
};

struct HttpResponse {
  long status = 0;
  std::string url;  // after redirects
  HttpHeaders headers;
  std::string body;
  // Case-insensitive header lookup; the last value wins.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpStreamHandlers {
  // Called once with the final reply's status and headers, before any body byte. Answer false to abort.
  std::function<bool(const HttpResponse&)> on_response;
  // Called for each body chunk. Answer false to abort the transfer (raised as HttpErrorKind::other).
  std::function<bool(std::string_view)> on_chunk;
  // Polled while the transfer runs; while it answers true the transfer is paused (connection kept, time
  // spent paused does not count toward the inactivity limit).
  std::function<bool()> is_paused;
};

class HttpClient {
 public:
  explicit HttpClient(HttpProfile profile = {});
  const HttpProfile& profile() const { return profile_; }

  // Buffers the whole body. Throws HttpError.
  HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;
  // Streams the body to `handlers`; the answer's body stays empty. Throws HttpError.
  HttpResponse stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                      std::stop_token stop = {}) const;

  HttpResponse get(const std::string& url, std::stop_token stop = {}) const;

 private:
  HttpProfile profile_;
};

// Many streamed requests at once on one libcurl multi handle, driven by the thread that calls poll(): one
// connection and DNS cache for all of them (no lock), easy handles reused from one transfer to the next,
// redirects followed and re-checked hop by hop as HttpClient does. Handlers and completions run inside
// poll() on that thread (`is_paused` is not polled: set_paused acts on every transfer). wake() may be called
// from any thread; everything else only from the driving thread.
class HttpMulti {
 public:
  explicit HttpMulti(HttpProfile profile);
  ~HttpMulti();  // drops the transfers still running without calling their completions
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Runs once per transfer, inside poll() or abort_all(): `error` null on success (any status).
  using Completion = std::function<void(HttpResponse& response, const HttpError* error)>;
  void start(HttpRequest request, HttpStreamHandlers handlers, Completion done);
  // Stops or resumes receiving on every transfer, those started later included; time spent paused does not
  // count toward the inactivity limit.
  void set_paused(bool paused);
  // Ends every running transfer at once; each completion gets `error`.
  void abort_all(const HttpError& error);
  // Moves the transfers on, waiting at most `timeout` for something to happen (wake() ends the wait).
  // `paused`, when given, is asked after the wait and before any byte is handed on (set_paused).
  void poll(std::chrono::milliseconds timeout, const std::function<bool()>& paused = {});
  void wake();
  std::size_t running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The switch every request of the process passes: while the installed check answers true, no hop of any
// HttpClient or HttpMulti is sent and each fails at once with HttpErrorKind::offline. The application state
// installs one for its lifetime (the always-offline setting); the most recently installed one decides, and
// with none installed every request goes out. Thread-safe; the check must be cheap and must not send.
class OfflineSwitch {
 public:
  explicit OfflineSwitch(std::function<bool()> refuses);
  ~OfflineSwitch();
  OfflineSwitch(const OfflineSwitch&) = delete;
  OfflineSwitch& operator=(const OfflineSwitch&) = delete;
};
// Whether the installed switch refuses requests now.
bool requests_refused();

// True for http(s) URLs whose scheme is allowed: https anywhere, http only for loopback hosts.
bool url_allowed(std::string_view url);
bool is_loopback_host(std::string_view host);
// Percent-encodes everything outside the unreserved set.
std::string url_encode(std::string_view text);
// Joins a base address and a path, with exactly one slash between them.
std::string url_join(std::string_view base, std::string_view path);

}  // namespace tolvar
