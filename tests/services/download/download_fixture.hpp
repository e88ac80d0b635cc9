// Shared fixture of the download tests: a manager on a temp data folder with an event recorder, a loopback
// fake server, and scripted slow or gated replies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "services/download/download_manager.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"
#include "util/hash.hpp"
#include "util/sync.hpp"

namespace tolvar::test {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Held replies wait until the gate opens (or a safety limit passes, so a failed test never hangs). Handlers
// share it, so it outlives a test body whose server is still answering.
class Gate {
 public:
  void open() { open_ = true; }
  bool is_open() const { return open_; }
  void wait(const httplib::DataSink* sink = nullptr) const {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!open_ && std::chrono::steady_clock::now() < limit) {
      if (sink && !sink->is_writable()) return;
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  std::atomic<bool> open_{false};
};

inline std::string make_body(std::size_t size, char seed = 'a') {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return body;
}

// Sends `body` in `chunk`-sized pieces `delay` apart; with `announce` false no length is sent (chunked).
inline void serve_slowly(FakeHttpServer& server, const std::string& path, std::string body, std::size_t chunk,
                         std::chrono::milliseconds delay, bool announce = true) {
  server.on(
      "GET", path,
      [body = std::move(body), chunk, delay, announce](const httplib::Request&, httplib::Response& res) {
        auto provider = [body, chunk, delay](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          if (offset > 0) std::this_thread::sleep_for(delay);
          const auto n = std::min(chunk, body.size() - offset);
          return sink.write(body.data() + offset, n);
        };
        if (announce) {
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return provider(offset, sink);
                                   });
        } else {
          res.set_chunked_content_provider(
              "application/octet-stream",
              [provider](std::size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
        }
      });
}

// Sends the first `head` bytes at once, then holds the rest until `gate` opens.
inline void serve_held(FakeHttpServer& server, const std::string& path, std::string body, std::size_t head,
                       std::shared_ptr<const Gate> gate) {
  server.on("GET", path,
            [body = std::move(body), head, gate](const httplib::Request&, httplib::Response& res) {
              res.set_content_provider(
                  body.size(), "application/octet-stream",
                  [body, head, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset >= head) gate->wait(&sink);
                    const auto end = offset < head ? head : body.size();
                    return sink.write(body.data() + offset, end - offset);
                  });
            });
}

// Holds the reply (before any header) until `gate` opens.
inline void serve_after(FakeHttpServer& server, const std::string& path, std::string body,
                        std::shared_ptr<const Gate> gate) {
  server.on("GET", path, [body = std::move(body), gate](const httplib::Request&, httplib::Response& res) {
    gate->wait();
    res.set_content(body, "application/octet-stream");
  });
}

struct DownloadFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  download::DownloadManager manager{events, dir / "data"};
  FakeHttpServer server;

  stdfs::path dest(const std::string& name) const { return dir / "out" / name; }

  // Files in the destination folder whose names end in ".part".
  std::vector<stdfs::path> part_files(const stdfs::path& folder) const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::end(it);
         it.increment(ec)) {
      if (it->path().extension() == ".part") out.push_back(it->path());
    }
    return out;
  }

  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : events->named(download::kDownloadProgressEvent)) out.push_back(e.payload);
    return out;
  }

  std::vector<Json> final_events() const {
    std::vector<Json> out;
    for (const auto& p : progress()) {
      const auto status = p["status"].get<std::string>();
      if (status != "downloading" && status != "paused") out.push_back(p);
    }
    return out;
  }

  // Waits until `predicate` holds, polling; answers whether it did within `limit`.
  template <typename F>
  static bool eventually(F predicate, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (predicate()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return predicate();
  }

  // The one listed task (waits for it to appear).
  std::optional<download::DownloadTask> only_task() const {
    eventually([&] { return manager.list().size() == 1; });
    auto list = manager.list();
    if (list.size() != 1) return std::nullopt;
    return list.front();
  }
};

}  // namespace tolvar::test
