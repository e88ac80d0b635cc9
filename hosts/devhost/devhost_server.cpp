#include "devhost_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <future>
#include <memory>

namespace tolvar {

void EventBroadcaster::emit(std::string_view name, const Json& payload) {
  std::string frame = "event: " + std::string(name) + "\ndata: " + json::dump_compact(payload) + "\n\n";
  std::lock_guard lock(mutex_);
  for (auto& s : subscribers_) s->frames.push_back(frame);
  cv_.notify_all();
}

std::shared_ptr<EventBroadcaster::Subscriber> EventBroadcaster::subscribe() {
  auto s = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  s->closed = closed_;
  subscribers_.push_back(s);
  return s;
}

void EventBroadcaster::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.remove(subscriber);
}

std::deque<std::string> EventBroadcaster::take(const std::shared_ptr<Subscriber>& s, int timeout_ms) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !s->frames.empty() || s->closed; });
  std::deque<std::string> out;
  out.swap(s->frames);
  return out;
}

void EventBroadcaster::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& s : subscribers_) s->closed = true;
  cv_.notify_all();
}

DevhostServer::DevhostServer(Dispatcher& dispatcher, EventBroadcaster& events, std::string token,
                             SiteHandler site)
    : dispatcher_(dispatcher),
      events_(events),
      token_(std::move(token)),
      site_(std::move(site)),
      server_(std::make_unique<httplib::Server>()) {
  // Invoke calls wait for their command and event streams stay open: give each connection a thread.
  server_->new_task_queue = [] { return new httplib::ThreadPool(128); };
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(2);

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post("/__tolvar/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string given = req.get_header_value("X-Tolvar-Token");
    if (given.size() != token_.size() || CRYPTO_memcmp(given.data(), token_.data(), token_.size()) != 0) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return;
    }
    Json body;
    try {
      body = json::parse_strict(req.body);
      json::expect_object(body);
      json::as_string(json::require(body, "cmd"));
    } catch (const JsonError& e) {
      res.status = 400;
      res.set_content(std::string("bad request: ") + e.what(), "text/plain");
      return;
    }
    Call call;
    call.name = body["cmd"].get<std::string>();
    if (auto it = body.find("args"); it != body.end() && !it->is_null()) call.args = *it;
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto answer = promise->get_future();
    call.reply = [promise](CallAnswer a) { promise->set_value(std::move(a)); };
    const std::string name = call.name;
    std::string text;
    if (dispatcher_.dispatch_command(std::move(call))) {
      text = envelope(answer.get());
    } else {
      text = envelope(CallAnswer{false, json::dump_compact(Json(Dispatcher::not_found_rejection(name)))});
    }
    res.set_header("Cache-Control", "no-store");
    // Sized provider rather than set_content(): the server would Brotli-compress the answer at its slowest
    // quality, costing far more than sending it uncompressed over loopback.
    auto answer_text = std::make_shared<std::string>(std::move(text));
    res.set_content_provider(answer_text->size(), "application/json",
                             [answer_text](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(answer_text->data() + offset, length);
                             });
  });

  server_->Get("/__tolvar/events", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string given = req.get_param_value("token");
    if (given.size() != token_.size() || CRYPTO_memcmp(given.data(), token_.data(), token_.size()) != 0) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return;
    }
    auto subscriber = events_.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto frames = events_.take(subscriber, 1000);
          if (subscriber->closed) {
            sink.done();
            return true;
          }
          if (frames.empty()) {
            const std::string ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
          }
          for (const auto& f : frames) {
            if (!sink.write(f.data(), f.size())) return false;
          }
          return true;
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
  return port_;
}

void DevhostServer::run() {
  server_->listen_after_bind();
}

void DevhostServer::stop() {
  events_.close_all();
  if (server_) server_->stop();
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
