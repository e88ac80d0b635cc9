// A scripted HTTP server on 127.0.0.1 for tests: routes by method and exact path (or a regex), records every
// request, tracks peak concurrency, and can stall, delay or close. Thread-safe.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::test {

// One part of a multipart/form-data request, in the order the client sent it.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::string body;  // empty for multipart bodies: see `parts`
  httplib::Headers headers;
  std::vector<RecordedPart> parts;
  std::string target;  // the request target as sent: path and query, still percent-encoded
  std::string header(const std::string& name) const;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // Exact path routes win over regex routes; later registrations replace earlier ones for the same key.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on_regex(const std::string& method, const std::string& pattern, Handler handler);
  void serve(const std::string& path, std::string body, std::string content_type = "application/octet-stream",
             int status = 200);
  void serve_status(const std::string& path, int status, std::string body = "");
  // Answers `path` with `status` for the first `times` requests, then `body`.
  void fail_then_serve(const std::string& path, int status, int times, std::string body);
  void serve_file(const std::string& path, const std::string& file,
                  std::string content_type = "application/octet-stream");

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  std::size_t total_requests() const;
  void clear_log();
  int peak_concurrency() const { return peak_; }
  void reset_peak() { peak_ = 0; }

  void stop();  // closes the port; later requests fail to connect

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res, std::vector<RecordedPart> parts = {});

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> exact_;
  std::vector<std::tuple<std::string, std::regex, Handler>> patterns_;
  std::vector<RecordedRequest> log_;
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
  bool stopped_ = false;
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace tolvar::test
