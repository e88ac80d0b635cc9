#include "util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "util/command_error.hpp"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// One connection and DNS cache for every client.
class SharedCache {
 public:
  SharedCache() {
    static CurlGlobal global;
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->mutexes_[static_cast<std::size_t>(data) % 8].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCache*>(self)->mutexes_[static_cast<std::size_t>(data) % 8].unlock();
  }
  CURLSH* share_;
  std::array<std::mutex, 8> mutexes_;
};

SharedCache& shared_cache() {
  static SharedCache* cache = new SharedCache();
  return *cache;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when the URL names none
};

std::optional<UrlParts> parse_url(std::string_view url) {
  CURLU* u = curl_url();
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return std::nullopt;
  }
  UrlParts parts;
  char* value = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &value, 0) == CURLUE_OK) {
    parts.scheme = lower(value);
    curl_free(value);
  }
  if (curl_url_get(u, CURLUPART_HOST, &value, 0) == CURLUE_OK) {
    parts.host = lower(value);
    curl_free(value);
  }
  if (curl_url_get(u, CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts.port = value;
    curl_free(value);
  }
  curl_url_cleanup(u);
  return parts;
}

std::string status_error_text(long status, std::string_view url);

bool is_http_url(std::string_view url) {
  auto parts = parse_url(url);
  return parts && parts->scheme == "http" && !parts->host.empty();
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

struct Transfer {
  const HttpStreamHandlers* handlers = nullptr;
  HttpResponse response;
  HttpHeaders pending_headers;
  bool headers_delivered = false;
  bool redirecting = false;
  bool aborted_by_caller = false;
  Clock::time_point last_activity = Clock::now();
  CURL* easy = nullptr;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->last_activity = Clock::now();
  if (line.rfind("HTTP/", 0) == 0) {
    t->pending_headers.clear();  // a new reply (after 100-continue or a redirect)
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->pending_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  if (!t->headers_delivered) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect(status)) {
      t->redirecting = true;
      return n;  // body of a redirect reply is not the caller's
    }
    t->headers_delivered = true;
    t->response.status = status;
    t->response.headers = t->pending_headers;
    if (t->handlers && t->handlers->on_response && !t->handlers->on_response(t->response)) {
      t->aborted_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->redirecting) return n;
  if (t->handlers && t->handlers->on_chunk) {
    if (!t->handlers->on_chunk(std::string_view(data, n))) {
      t->aborted_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

HttpErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpErrorKind::connect;
    default:
      return HttpErrorKind::other;
  }
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The form as a libcurl MIME body of `e`; throws HttpError when a part cannot be set up.
std::unique_ptr<curl_mime, MimeDeleter> build_mime(CURL* e, const MultipartForm& form) {
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(e));
  if (!mime) throw HttpError(HttpErrorKind::other, "failed to prepare the form body");
  for (const auto& part : form.parts) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    CURLcode rc = p ? curl_mime_name(p, part.name.c_str()) : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK) rc = curl_mime_data(p, part.data.data(), part.data.size());
    if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
    if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
    if (rc != CURLE_OK) {
      throw HttpError(HttpErrorKind::other,
                      "failed to prepare form part `" + part.name + "`: " + curl_easy_strerror(rc));
    }
  }
  return mime;
}

// What a request carries from hop to hop.
struct HopState {
  std::string url;
  std::string method;
  HttpHeaders headers;
  bool send_body = false;
  int hop = 0;
};

HopState first_hop(const HttpRequest& request) {
  const bool send_body =
      !request.body.empty() || request.form || (request.method != "GET" && request.method != "HEAD");
  return HopState{request.url, request.method, request.headers, send_body, 0};
}

// The installed offline switches, the most recent last.
struct Switches {
  std::mutex mutex;
  std::vector<std::pair<const OfflineSwitch*, std::shared_ptr<const std::function<bool()>>>> list;
};

Switches& switches() {
  static Switches s;
  return s;
}

void check_hop_url(const HttpProfile& profile, const std::string& url) {
  if (requests_refused()) throw HttpError(HttpErrorKind::offline, "network request attempted while offline");
  if (!url_allowed(url) && !(profile.allow_plain_http && is_http_url(url))) {
    throw HttpError(HttpErrorKind::other, "builder error: URL scheme is not allowed (" + url + ")");
  }
}

// After a hop that answered a redirect to `location`: moves `state` to the next hop (method, body and
// Authorization as a browser would). Throws HttpError past the profile's redirect limit.
void follow_redirect(const HttpProfile& profile, HopState& state, long status, const std::string& location) {
  if (state.hop >= profile.max_redirects) {
    throw HttpError(HttpErrorKind::other, "error following redirect: too many redirects (" + state.url + ")");
  }
  if (status == 303 || ((status == 301 || status == 302) && state.method == "POST")) {
    state.method = "GET";
    state.send_body = false;
  }
  if (!same_origin(state.url, location)) {
    std::erase_if(state.headers, [](const auto& h) { return lower(h.first) == "authorization"; });
  }
  state.url = location;
  ++state.hop;
}

// What one configured easy handle refers to while it runs.
struct HopResources {
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
};

// Sets every option of one hop (no redirect following) on `e`, which must be fresh or reset.
void configure_hop(CURL* e, const HttpProfile& profile, const HttpRequest& request, const HopState& state,
                   const HttpStreamHandlers* handlers, Transfer& t, HopResources& resources) {
  t.easy = e;
  t.handlers = handlers;
  curl_easy_setopt(e, CURLOPT_URL, state.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (!profile.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, profile.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (profile.ipv4_only) curl_easy_setopt(e, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  if (request.decompress) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  resources.headers.reset();
  for (const auto& [k, v] : state.headers) {
    std::string line = k + ": " + v;
    resources.headers.reset(curl_slist_append(resources.headers.release(), line.c_str()));
  }
  if (resources.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, resources.headers.get());

  if (state.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (state.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, state.method.c_str());
  }
  resources.mime.reset();
  if (state.send_body && request.form) {
    resources.mime = build_mime(e, *request.form);
    curl_easy_setopt(e, CURLOPT_MIMEPOST, resources.mime.get());
  } else if (state.send_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
}

// How a hop ended: the reply's status and its redirect target (empty when the reply is final, whose status
// and headers have then been delivered).
struct HopEnd {
  long status = 0;
  std::string location;
};

// After a hop ended with `result`: throws its failure, or answers how it ended.
HopEnd finish_hop(CURL* e, CURLcode result, Transfer& t, const std::string& url) {
  if (result != CURLE_OK) {
    if (t.aborted_by_caller) throw HttpError(HttpErrorKind::other, "transfer aborted: " + url);
    std::string text = curl_easy_strerror(result);
    text += " (" + url + ")";
    throw HttpError(classify(result), text);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  std::string location;
  if (is_redirect(status)) {
    char* target = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target);
    if (target) location = target;
  }
  if (!t.headers_delivered && location.empty()) {
    // Reply without a body (or a redirect status with no target to follow): deliver status and headers now.
    t.headers_delivered = true;
    t.response.status = status;
    t.response.headers = t.pending_headers;
    if (t.handlers && t.handlers->on_response && !t.handlers->on_response(t.response)) {
      throw HttpError(HttpErrorKind::other, "transfer aborted: " + url);
    }
  }
  return HopEnd{status, std::move(location)};
}

// A final reply: its address, and the status error the request asked for.
HttpResponse finish_response(const HttpRequest& request, Transfer& t, const std::string& url) {
  t.response.url = url;
  if (request.error_for_status && t.response.status >= 400 && t.response.status <= 599) {
    throw HttpError(HttpErrorKind::status, status_error_text(t.response.status, url), t.response.status);
  }
  return std::move(t.response);
}

// Runs one hop on its own easy and multi handle.
HopEnd run_hop(const HttpProfile& profile, const HttpRequest& request, const HopState& state,
               const HttpStreamHandlers* handlers, std::stop_token stop, Transfer& t,
               Clock::time_point deadline) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw HttpError(HttpErrorKind::other, "failed to initialise the HTTP client");
  CURL* e = easy.get();
  HopResources resources;
  configure_hop(e, profile, request, state, handlers, t, resources);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_cache().handle());

  if (profile.connection_cache > 0) {
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(profile.connection_cache));
  }
  curl_multi_add_handle(multi.get(), e);
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

  bool paused = false;
  CURLcode result = CURLE_OK;
  bool done = false;
  t.last_activity = Clock::now();
  while (!done) {
    if (stop.stop_requested()) {
      curl_multi_remove_handle(multi.get(), e);
      throw HttpError(HttpErrorKind::cancelled, "request cancelled");
    }
    if (handlers && handlers->is_paused) {
      const bool want_pause = handlers->is_paused();
      if (want_pause && !paused) {
        curl_easy_pause(e, CURLPAUSE_RECV);
        paused = true;
      } else if (!want_pause && paused) {
        curl_easy_pause(e, CURLPAUSE_CONT);
        paused = false;
        t.last_activity = Clock::now();
      }
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    const auto now = Clock::now();
    if (paused) t.last_activity = now;
    if (profile.read_timeout.count() > 0 && now - t.last_activity > profile.read_timeout) {
      curl_multi_remove_handle(multi.get(), e);
      throw HttpError(HttpErrorKind::timeout, "operation timed out: no data received for " +
                                                  std::to_string(profile.read_timeout.count()) + " ms");
    }
    if (deadline != Clock::time_point::max() && now >= deadline) {
      curl_multi_remove_handle(multi.get(), e);
      throw HttpError(HttpErrorKind::timeout, "operation timed out");
    }
    curl_multi_poll(multi.get(), nullptr, 0, paused ? 20 : 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);
  return finish_hop(e, result, t, state.url);
}

Clock::time_point deadline_of(const HttpProfile& profile, const HttpRequest& request) {
  const auto limit = request.timeout.value_or(profile.timeout);
  return limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
}

HttpResponse perform(const HttpProfile& profile, const HttpRequest& request,
                     const HttpStreamHandlers* handlers, std::stop_token stop) {
  const auto deadline = deadline_of(profile, request);
  HopState state = first_hop(request);
  for (;;) {
    check_hop_url(profile, state.url);
    Transfer t;
    const HopEnd end = run_hop(profile, request, state, handlers, stop, t, deadline);
    if (end.location.empty()) return finish_response(request, t, state.url);
    follow_redirect(profile, state, end.status, end.location);
  }
}

std::string status_error_text(long status, std::string_view url) {
  std::string kind = status < 500 ? "client" : "server";
  return "HTTP status " + kind + " error (" + std::to_string(status) + " " +
         std::string(http_reason_phrase(status)) + ") for url (" + std::string(url) + ")";
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> found;
  const std::string wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) found = v;
  }
  return found;
}

HttpClient::HttpClient(HttpProfile profile) : profile_(std::move(profile)) {
  shared_cache();
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
  return perform(profile_, request, nullptr, stop);
}

HttpResponse HttpClient::stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                std::stop_token stop) const {
  return perform(profile_, request, &handlers, stop);
}

HttpResponse HttpClient::get(const std::string& url, std::stop_token stop) const {
  HttpRequest request;
  request.url = url;
  return send(request, stop);
}

constexpr long kMultiReceiveBuffer = 262144;

struct HttpMulti::Impl {
  struct Job {
    HttpRequest request;
    HttpStreamHandlers handlers;
    Completion done;
    HopState state;
    Transfer t;
    HopResources resources;
    Clock::time_point deadline;
    CURL* easy = nullptr;
  };

  explicit Impl(HttpProfile p) : profile(std::move(p)) {
    shared_cache();  // libcurl's global set-up
    multi = curl_multi_init();
    if (!multi) throw HttpError(HttpErrorKind::other, "failed to initialise the HTTP client");
    if (profile.connection_cache > 0) {
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(profile.connection_cache));
    }
  }
  ~Impl() {
    for (auto& [easy, job] : jobs) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }

  // Configures and adds the job's current hop on a pooled easy handle. Throws HttpError; the handle is then
  // back in the pool and the job still the caller's.
  void launch(Job& job) {
    check_hop_url(profile, job.state.url);
    CURL* e = nullptr;
    if (idle.empty()) {
      e = curl_easy_init();
      if (!e) throw HttpError(HttpErrorKind::other, "failed to initialise the HTTP client");
    } else {
      e = idle.back();
      idle.pop_back();
      curl_easy_reset(e);
    }
    job.t = Transfer{};
    try {
      configure_hop(e, profile, job.request, job.state, &job.handlers, job.t, job.resources);
      // Larger reads: fewer receive calls and callbacks per file.
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kMultiReceiveBuffer);
    } catch (...) {
      idle.push_back(e);
      throw;
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      idle.push_back(e);
      throw HttpError(HttpErrorKind::other, "failed to start the request (" + job.state.url + ")");
    }
    if (paused) curl_easy_pause(e, CURLPAUSE_RECV);
    job.t.last_activity = Clock::now();
    job.easy = e;
  }

  void add(std::unique_ptr<Job> job) {
    try {
      launch(*job);
    } catch (const HttpError& error) {
      return job->done(job->t.response, &error);
    }
    CURL* e = job->easy;
    jobs.emplace(e, std::move(job));
  }

  // Takes the job off the multi handle and keeps its easy handle for the next one.
  std::unique_ptr<Job> detach(CURL* e) {
    auto it = jobs.find(e);
    if (it == jobs.end()) return nullptr;
    std::unique_ptr<Job> job = std::move(it->second);
    jobs.erase(it);
    curl_multi_remove_handle(multi, e);
    idle.push_back(e);
    job->easy = nullptr;
    return job;
  }

  void fail(CURL* e, const HttpError& error) {
    if (auto job = detach(e)) job->done(job->t.response, &error);
  }

  void hop_done(CURL* e, CURLcode result) {
    auto it = jobs.find(e);
    if (it == jobs.end()) return;
    Job& job = *it->second;
    HopEnd hop;
    try {
      hop = finish_hop(e, result, job.t, job.state.url);
      if (!hop.location.empty()) follow_redirect(profile, job.state, hop.status, hop.location);
    } catch (const HttpError& error) {
      return fail(e, error);
    }
    std::unique_ptr<Job> owned = detach(e);
    if (!hop.location.empty()) return add(std::move(owned));
    try {
      HttpResponse response = finish_response(owned->request, owned->t, owned->state.url);
      owned->done(response, nullptr);
    } catch (const HttpError& status_error) {
      owned->done(owned->t.response, &status_error);
    }
  }

  void check_limits() {
    const auto now = Clock::now();
    std::vector<std::pair<CURL*, HttpError>> expired;
    for (auto& [e, job] : jobs) {
      if (paused) {
        job->t.last_activity = now;
      } else if (profile.read_timeout.count() > 0 && now - job->t.last_activity > profile.read_timeout) {
        expired.emplace_back(
            e, HttpError(HttpErrorKind::timeout, "operation timed out: no data received for " +
                                                     std::to_string(profile.read_timeout.count()) + " ms"));
        continue;
      }
      if (job->deadline != Clock::time_point::max() && now >= job->deadline) {
        expired.emplace_back(e, HttpError(HttpErrorKind::timeout, "operation timed out"));
      }
    }
    for (auto& [e, error] : expired) fail(e, error);
  }

  HttpProfile profile;
  CURLM* multi = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Job>> jobs;
  std::vector<CURL*> idle;
  bool paused = false;
};

HttpMulti::HttpMulti(HttpProfile profile) : impl_(std::make_unique<Impl>(std::move(profile))) {}
HttpMulti::~HttpMulti() = default;

void HttpMulti::start(HttpRequest request, HttpStreamHandlers handlers, Completion done) {
  auto job = std::make_unique<Impl::Job>();
  job->deadline = deadline_of(impl_->profile, request);
  job->state = first_hop(request);
  job->request = std::move(request);
  job->handlers = std::move(handlers);
  job->handlers.is_paused = nullptr;
  job->done = std::move(done);
  impl_->add(std::move(job));
}

void HttpMulti::set_paused(bool paused) {
  if (paused == impl_->paused) return;
  impl_->paused = paused;
  const auto now = Clock::now();
  for (auto& [e, job] : impl_->jobs) {
    curl_easy_pause(e, paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    job->t.last_activity = now;
  }
}

void HttpMulti::abort_all(const HttpError& error) {
  std::vector<CURL*> running;
  for (auto& [e, job] : impl_->jobs) running.push_back(e);
  for (CURL* e : running) impl_->fail(e, error);
}

void HttpMulti::poll(std::chrono::milliseconds timeout, const std::function<bool()>& paused) {
  curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
  if (paused) set_paused(paused());
  int running = 0;
  curl_multi_perform(impl_->multi, &running);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) impl_->hop_done(msg->easy_handle, msg->data.result);
  }
  impl_->check_limits();
}

void HttpMulti::wake() {
  curl_multi_wakeup(impl_->multi);
}

std::size_t HttpMulti::running() const {
  return impl_->jobs.size();
}

OfflineSwitch::OfflineSwitch(std::function<bool()> refuses) {
  auto& s = switches();
  std::lock_guard lock(s.mutex);
  s.list.emplace_back(this, std::make_shared<const std::function<bool()>>(std::move(refuses)));
}

OfflineSwitch::~OfflineSwitch() {
  auto& s = switches();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.list, [this](const auto& entry) { return entry.first == this; });
}

bool requests_refused() {
  std::shared_ptr<const std::function<bool()>> check;
  {
    auto& s = switches();
    std::lock_guard lock(s.mutex);
    if (s.list.empty()) return false;
    check = s.list.back().second;
  }
  return *check && (*check)();
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (!h.empty() && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  return h.rfind("127.", 0) == 0 &&
         std::all_of(h.begin(), h.end(), [](char c) { return std::isdigit(c) || c == '.'; });
}

bool url_allowed(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string url_join(std::string_view base, std::string_view path) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (path.empty()) return out;
  if (path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace tolvar
