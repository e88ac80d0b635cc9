#include "devhost_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "util/log.hpp"

namespace tolvar {

std::string sse_text(const std::deque<EventFrame>& frames, bool batched) {
  std::string text;
  for (auto it = frames.begin(); it != frames.end();) {
    text += "event: " + it->name + "\ndata: ";
    if (!batched) {
      text += it->data;
      ++it;
    } else {
      text += '[';
      const std::string& name = it->name;
      for (bool first = true; it != frames.end() && it->name == name; ++it, first = false) {
        if (!first) text += ',';
        text += it->data;
      }
      text += ']';
    }
    text += "\n\n";
  }
  return text;
}

void EventBroadcaster::emit(std::string_view name, const Json& payload) {
  const EventFrame frame{std::string(name), json::dump_compact(payload)};
  bool began_dropping = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
      const std::size_t dropped = s->frames.push(frame);
      began_dropping = began_dropping || (dropped > 0 && s->frames.dropped() == dropped);
    }
    cv_.notify_all();
  }
  if (began_dropping)
    log::warn("devhost", "an event stream is not read fast enough: its oldest game lines are dropped");
}

std::shared_ptr<EventBroadcaster::Subscriber> EventBroadcaster::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  s->closed = closed_;
  subscribers_.push_back(s);
  return s;
}

void EventBroadcaster::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
    dropped = subscriber->frames.dropped();
  }
  if (dropped > 0)
    log::info("devhost",
              "event stream closed; " + std::to_string(dropped) + " game lines were dropped for it");
}

std::deque<EventFrame> EventBroadcaster::take(const std::shared_ptr<Subscriber>& s, int timeout_ms) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !s->frames.empty() || s->closed; });
  return s->frames.take();
}

void EventBroadcaster::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& s : subscribers_) s->closed = true;
  cv_.notify_all();
}

namespace {

// Larger bodies are refused with 413 before they are read.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Bursts of a few thousand connections wait in the kernel's queue instead of being dropped (the kernel caps
// it at net.core.somaxconn).
constexpr int kListenBacklog = 4096;
// Every connection holds a worker while it waits for its command or streams events.
constexpr std::size_t kWorkers = 256;
// A batched event stream writes at most once per window; what arrives meanwhile leaves in the next write.
constexpr auto kBatchWindow = std::chrono::milliseconds(20);

bool same_secret(const std::string& given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The Content-Length header's value (0 when absent; unreadable values count as too large).
std::uint64_t declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return UINT64_MAX;
  return value;
}

// Answers a refusal and then ends the connection: a body the client may still send is never read, not even
// as the next request (the library would buffer a line without end). The provider's false after the whole
// text is what makes the server close.
void refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  const std::string body(text);
  res.set_content_provider(body.size(), "text/plain", [body](size_t, size_t, httplib::DataSink& sink) {
    sink.write(body.data(), body.size());
    return false;
  });
}

}  // namespace

DevhostServer::DevhostServer(Dispatcher& dispatcher, EventBroadcaster& events, std::string token,
                             SiteHandler site)
    : dispatcher_(dispatcher),
      events_(events),
      token_(std::move(token)),
      site_(std::move(site)),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(2);
  // Headers and body leave in separate writes: without this, Nagle holds the body for the peer's delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });

  // Runs on the headers alone, before any body is read.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == "/__tolvar/invoke" && !same_secret(req.get_header_value("X-Tolvar-Token"), token_)) {
      refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == "/__tolvar/events" && !same_secret(req.get_param_value("token"), token_)) {
      refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post("/__tolvar/invoke", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& read_body) {
    if (declared_length(req) > kMaxBodyBytes) {
      refuse(res, 413, "payload too large");
      return;
    }
    // A chunked body has no length up front: it is cut off at the limit.
    std::string text_in;
    bool too_large = false;
    const bool complete = read_body([&](const char* data, std::size_t length) {
      if (text_in.size() + length > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      text_in.append(data, length);
      return true;
    });
    if (too_large) {
      refuse(res, 413, "payload too large");
      return;
    }
    if (!complete) {
      refuse(res, 400, "bad request: incomplete body");
      return;
    }
    Json body;
    try {
      body = json::parse_strict(text_in);
      json::expect_object(body);
      json::as_string(json::require(body, "cmd"));
    } catch (const JsonError& e) {
      res.status = 400;
      res.set_content(std::string("bad request: ") + e.what(), "text/plain");
      return;
    }
    const std::string& name = body["cmd"].get_ref<const std::string&>();
    Json args = Json::object();
    if (auto it = body.find("args"); it != body.end() && !it->is_null()) args = std::move(*it);
    // This worker holds the connection until the answer is sent, so the command runs here.
    auto answer = dispatcher_.answer_here(name, args);
    std::string text =
        answer ? envelope(*answer)
               : envelope(CallAnswer{false, json::dump_compact(Json(Dispatcher::not_found_rejection(name)))});
    res.set_header("Cache-Control", "no-store");
    // Sized provider rather than set_content(): the server would Brotli-compress the answer at its slowest
    // quality, costing far more than sending it uncompressed over loopback. The body goes in one write.
    auto answer_text = std::make_shared<std::string>(std::move(text));
    res.set_content_provider(answer_text->size(), "application/json",
                             [answer_text](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(answer_text->data() + offset, length);
                             });
  });

  // With batch=1 the stream is batched (see sse_text) and paced to one write per window.
  server_->Get("/__tolvar/events", [this](const httplib::Request& req, httplib::Response& res) {
    auto subscriber = events_.subscribe();
    const bool batched = req.get_param_value("batch") == "1";
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber, batched, first = true, last_write = std::chrono::steady_clock::time_point{}](
            size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          if (batched) std::this_thread::sleep_until(last_write + kBatchWindow);
          auto frames = events_.take(subscriber, 1000);
          if (subscriber->closed) {
            sink.done();
            return true;
          }
          const std::string text = frames.empty() ? ": ping\n\n" : sse_text(frames, batched);
          last_write = std::chrono::steady_clock::now();
          return sink.write(text.data(), text.size());
        },
        [this, subscriber](bool) { events_.unsubscribe(subscriber); });
  });

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (site_ && site_(req.target, res)) return;
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
}

DevhostServer::~DevhostServer() {
  stop();
}

bool DevhostServer::host_allowed(const std::string& host, const std::string& origin) const {
  const std::string port = std::to_string(port_);
  const bool host_ok = host == "127.0.0.1:" + port || host == "localhost:" + port;
  if (!host_ok) return false;
  if (origin.empty()) return true;
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

int DevhostServer::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // The library listens with a backlog of 5; listening again only resizes the queue.
  if (port_ > 0 && listen_socket_ >= 0 && ::listen(listen_socket_, kListenBacklog) != 0)
    log::warn("devhost", std::string("cannot enlarge the listen backlog: ") + std::strerror(errno));
  return port_;
}

void DevhostServer::run() {
  running_ = true;
  if (!stop_requested_) server_->listen_after_bind();
  running_ = false;
}

void DevhostServer::stop() {
  events_.close_all();
  stop_requested_ = true;
  // The library drops a stop that comes before its loop is listening: repeat it while run() is inside.
  while (running_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string DevhostServer::make_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random source for the devhost token");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace tolvar
