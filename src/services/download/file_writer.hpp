// The file side of a download batch on a thread of its own, so the thread driving the transfers only
// receives: each attempt's folder and temporary file, digest, writes and move into place run here, in the
// order the driver handed them over. The queue is bounded in bytes (the driver waits while it is full), so
// memory stays flat however far the disk falls behind. Driver-side calls come from one thread; the outcomes
// are taken back on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/command_error.hpp"
#include "util/http_client.hpp"

namespace tolvar::download {

class AttemptFile;

class FileWriter {
 public:
  // Bytes handed over per job at most (a smaller file goes over whole with its end).
  static constexpr std::size_t kStageBytes = 131072;

  // `on_finished` runs on the writer's thread each time an outcome is ready (it wakes the driver).
  explicit FileWriter(std::function<void()> on_finished);
  // Runs what is queued to its end, then stops.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  struct Finished {
    AttemptFile* file;
    std::optional<CommandError> outcome;  // nullopt: the file is in place
  };

  // An empty buffer with room for kStageBytes, reused from finished jobs when one is free.
  std::vector<char> buffer();
  // The reply was accepted: make the temporary file.
  void open(AttemptFile& file);
  // Bytes of the body, in order; waits while the queue is full.
  void write(AttemptFile& file, std::vector<char> bytes);
  // The request ended (`error` when it failed) after `bytes`, its last ones; the outcome comes back
  // through take_finished.
  void finish(AttemptFile& file, std::optional<HttpError> error, std::vector<char> bytes);
  // The outcomes ready since the last call.
  std::vector<Finished> take_finished();

 private:
  enum class JobKind { open, write, finish };
  struct Job {
    JobKind kind = JobKind::open;
    AttemptFile* file = nullptr;
    std::vector<char> bytes;
    std::optional<HttpError> error;
  };

  void push(Job job);
  void run();
  void run_job(Job& job);

  std::function<void()> on_finished_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable space_cv_;
  std::deque<Job> jobs_;
  std::size_t queued_bytes_ = 0;
  std::vector<std::vector<char>> spare_;
  std::vector<Finished> finished_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tolvar::download
