/*
 * Runs an httplib server on its own thread and sends every GET, POST, PUT, DELETE and PATCH
 * through dispatch(), which logs the request, picks a handler and runs it. The serve and fail
 * helpers are thin layers that register GET handlers through on(). mutex_ guards the routes, the
 * log and the stopped flag, but is never held while a handler runs, so handlers may stall or take
 * locks of their own. Routes can be added or replaced while the server is running.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/loopback_listen.hpp"

namespace tolvar::test {

// Header names compare without regard to case. The first match is returned, and a missing header
// gives the same empty string as an empty one.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

FakeHttpServer::FakeHttpServer() {
  // A connection occupies a pool worker for as long as it stays open, so the pool has to be large
  // for stalled handlers and idle clients not to hold up other requests.
  server_.new_task_queue = [] { return new httplib::ThreadPool(160); };
  server_.set_keep_alive_timeout(1);  // stop() waits for idle keep-alive connections
  server_.set_tcp_nodelay(true);      // without it every small reply waits on the client's delayed ACK
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", route);
  // POST bodies are read here so multipart parts keep their order (the library's own map sorts them by name).
  server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    // `req` is const and its body is still unread, so the body, form fields and parts are filled
    // into a copy that handlers can use like an ordinary request.
    httplib::Request full = req;
    std::vector<RecordedPart> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t size) {
            // Content arrives in chunks after the header callback of its part, so it belongs to
            // the part added last.
            parts.back().data.append(data, size);
            return true;
          });
      for (const auto& p : parts) {
        full.files.emplace(p.name, httplib::MultipartFormData{p.name, p.data, p.filename, p.content_type});
      }
    } else {
      reader([&](const char* data, std::size_t size) {
        full.body.append(data, size);
        return true;
      });
      if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        httplib::detail::parse_query_text(full.body, full.params);  // as the library does for plain routes
      }
    }
    dispatch(full, res, std::move(parts));
  });
  server_.Put(".*", route);
  server_.Delete(".*", route);
  server_.Patch(".*", route);
  port_ = bind_loopback(server_, 1024);
  // The constructor returns only once the server reports that it is running, so a test can connect
  // or call stop() right away.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

void FakeHttpServer::stop() {
  {
    // The flag makes a second call, such as the destructor's, return at once. The lock is released
    // before the join because requests still in progress need it in dispatch().
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  exact_[{method, path}] = std::move(handler);
}

void FakeHttpServer::on_regex(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  patterns_.emplace_back(method, std::regex(pattern), std::move(handler));
}

void FakeHttpServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
  on("GET", path,
     [body = std::move(body), content_type = std::move(content_type), status](const httplib::Request&,
                                                                              httplib::Response& res) {
       res.status = status;
       res.set_content(body, content_type.c_str());
     });
}

void FakeHttpServer::serve_status(const std::string& path, int status, std::string body) {
  serve(path, std::move(body), "text/plain", status);
}

void FakeHttpServer::fail_then_serve(const std::string& path, int status, int times, std::string body) {
  // Shared through a pointer because dispatch() copies the handler for each request and all copies
  // must count down together. With `times` 2, fetch_sub returns 2 and 1 for two failures, then 0
  // and below for the body.
  auto remaining = std::make_shared<std::atomic<int>>(times);
  on("GET", path,
     [remaining, status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
       if (remaining->fetch_sub(1) > 0) {
         res.status = status;
         res.set_content("failure", "text/plain");
         return;
       }
       res.set_content(body, "application/octet-stream");
     });
}

void FakeHttpServer::serve_file(const std::string& path, const std::string& file, std::string content_type) {
  // Reads the file once, at registration; later changes to it on disk are not served.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  serve(path, buf.str(), std::move(content_type));
}

void FakeHttpServer::dispatch(const httplib::Request& req, httplib::Response& res,
                              std::vector<RecordedPart> parts) {
  const int now = ++active_;
  // Raises the peak without a lock. With now 3 and peak 2 it stores 3; if another thread stored 5
  // first, the exchange fails, reloads peak as 5 and the loop ends.
  int peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    RecordedRequest rec{req.method, req.path, "", req.body, req.headers, std::move(parts), req.target};
    // Built from the decoded parameters, which are ordered by name: ?b=2&a=1 is recorded as
    // a=1&b=2. Fields of a urlencoded POST form appear here too; `target` keeps the text as sent.
    for (auto it = req.params.begin(); it != req.params.end(); ++it) {
      if (!rec.query.empty()) rec.query += "&";
      rec.query += it->first + "=" + it->second;
    }
    // Logged before routing, so requests that end in the 404 below are counted as well.
    log_.push_back(std::move(rec));
    if (auto it = exact_.find({req.method, req.path}); it != exact_.end()) {
      handler = it->second;
    } else {
      // Walks from the newest pattern back, so a later registration wins over an earlier one that
      // also matches. The pattern must match the whole path, which has no query.
      for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p) {
        if (std::get<0>(*p) == req.method && std::regex_match(req.path, std::get<1>(*p))) {
          handler = std::get<2>(*p);
          break;
        }
      }
    }
  }
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("no such fixture", "text/plain");
  }
  --active_;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeHttpServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Adds 1 for each equal path, whatever its method or query.
  for (const auto& r : log_) n += r.path == path;
  return n;
}

std::size_t FakeHttpServer::total_requests() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

void FakeHttpServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

int closed_port() {
  // The port in `addr` stays 0, so the system picks a free one on bind, and getsockname reads back
  // which.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(addr.sin_port);
}

}  // namespace tolvar::test
