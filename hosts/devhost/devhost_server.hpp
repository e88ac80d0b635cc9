// The loopback transport of the devhost: the command envelope over POST, events as Server-Sent Events and the
// embedded site, on 127.0.0.1 only, every bridge call checked against a random token, Host and Origin.
// run() blocks on its own thread; stop() may be called from any thread (signal handlers use a pipe).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/event_backlog.hpp"
#include "base/event_sink.hpp"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace tolvar {

// The Server-Sent Events text of `frames`, in order. Plain: one message per event, its payload as data.
// Batched: each run of events with one name is one message whose data is the array of their payloads, so a
// flood of game lines costs the page a few messages instead of one per line.
std::string sse_text(const std::deque<EventFrame>& frames, bool batched);

// Fans every event out to the connected event streams, keeping emission order. Each stream has its own
// bounded backlog (EventBacklog), so a reader that stops reading costs a few MiB and holds nobody up.
class EventBroadcaster : public EventSink {
 public:
  struct Subscriber {
    EventBacklog frames;
    bool closed = false;
  };

  void emit(std::string_view name, const Json& payload) override;
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Waits up to `timeout_ms` for frames; answers them (possibly none).
  std::deque<EventFrame> take(const std::shared_ptr<Subscriber>& subscriber, int timeout_ms);
  void close_all();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

// Answers the embedded site's file for a request target (path and query as sent, still percent-encoded): sets
// the response and answers true, or false for 404.
using SiteHandler = std::function<bool(const std::string& path, httplib::Response& response)>;

class DevhostServer {
 public:
  DevhostServer(Dispatcher& dispatcher, EventBroadcaster& events, std::string token, SiteHandler site = {});
  ~DevhostServer();

  // Binds 127.0.0.1:`port` (0 = any free port); answers the bound port or -1.
  int bind(int port);
  // Serves until stop(); answers at once when stop() came first.
  void run();
  // Ends run(), also one that has not begun listening yet; callable from any thread.
  void stop();

  const std::string& token() const { return token_; }
  int port() const { return port_; }

  static std::string make_token();

 private:
  bool host_allowed(const std::string& host, const std::string& origin) const;

  Dispatcher& dispatcher_;
  EventBroadcaster& events_;
  std::string token_;
  SiteHandler site_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  int listen_socket_ = -1;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};
};

}  // namespace tolvar
