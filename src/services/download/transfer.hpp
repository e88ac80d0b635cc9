// One file transfer of a download task: attempts (permit, streamed GET into a temporary ".<uuid>.part" file
// beside the destination, digest while streaming, move into place) and the retry rules between them.
// Called by download_file (on its caller's thread) and download_batch (on its driver's thread, the file work
// on its FileWriter).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "services/download/download_manager.hpp"
#include "util/command_error.hpp"
#include "util/hash.hpp"
#include "util/sync.hpp"

namespace tolvar::download {

inline constexpr int kDownloadAttempts = 3;

struct TransferTarget {
  std::string url;
  std::filesystem::path destination;
  FileHash expected;
  bool add_content_length = true;  // add the response's announced length to the task's total
  FolderHold hold;                 // download_file's `hold`
};

// What one attempt added to the task, taken back when it fails.
struct AttemptCounters {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

class PartFile;
class FileWriter;

// The GET of one attempt: no decoding, so the digest sees the bytes as the server stored them.
HttpRequest attempt_request(const TransferTarget& target);

// The file side of one attempt, fed by the HTTP handlers of whichever driver runs the request: the temporary
// ".<uuid>.part" file, the digest on the way and the counters; then the digest check and the move into place.
// Every failure removes the temporary file. Without a writer, one thread at a time. With a FileWriter the
// handlers run on the driver's thread and only count and stage the bytes; the file work (prepare included)
// runs on the writer's thread, and finish_on_writer takes the place of finish.
class AttemptFile {
 public:
  // `known_folders` (optional) remembers folders that exist, so a batch creates each folder once; with a
  // writer only its thread touches them.
  AttemptFile(const DownloadManager& manager, const TransferTarget& target, TaskControl& control,
              AttemptCounters& counters, std::unordered_set<std::string>* known_folders = nullptr,
              FileWriter* writer = nullptr);
  ~AttemptFile();
  AttemptFile(const AttemptFile&) = delete;
  AttemptFile& operator=(const AttemptFile&) = delete;

  // The temporary folder and name; an error ends the attempt before any request (without a writer).
  std::optional<CommandError> prepare();
  HttpStreamHandlers handlers();
  // After the request ended (`error` when it failed): the attempt's outcome; on success the file is in place.
  std::optional<CommandError> finish(const HttpError* error);
  // With a writer: hands the end of the request over; the outcome comes back through the writer.
  void finish_on_writer(const HttpError* error);

 private:
  friend class FileWriter;

  bool on_response(const HttpResponse& response);
  bool on_chunk(std::string_view chunk);
  std::optional<CommandError> settle();
  // The file side: the temporary file (and, with a writer, its folder), its bytes, a failure kept for finish.
  void open_part();
  void write_part(std::string_view bytes);
  void fail(CommandError error);

  const DownloadManager& manager_;
  const TransferTarget& target_;
  TaskControl& control_;
  AttemptCounters& counters_;
  std::unordered_set<std::string>* known_folders_;
  FileWriter* writer_;
  std::filesystem::path folder_;
  std::unique_ptr<PartFile> part_;
  std::optional<Hasher> hasher_;
  std::optional<CommandError> failure_;   // set by a handler or the file side; ends the attempt
  std::atomic<bool> file_failed_{false};  // failure_ was set on the writer's thread
  std::vector<char> staged_;              // bytes not yet handed to the writer
  bool headers_seen_ = false;
};

// Waits for one of the manager's permits; nullopt when the task is cancelled first.
std::optional<Permit> acquire_transfer_permit(const DownloadManager& manager, TaskControl& control);

// The failure of an attempt step that threw: a file error keeps its kind; anything else is retryable.
CommandError attempt_exception_failure(std::exception_ptr thrown);

// Runs one step of an attempt (answering nullopt or its failure); what it throws becomes its failure.
template <typename F>
std::optional<CommandError> guarded_attempt_step(F&& step) {
  try {
    return step();
  } catch (const std::exception&) {
    return attempt_exception_failure(std::current_exception());
  }
}

// One attempt, holding `permit` until it ends. Answers nullopt on success, else the attempt's error; every
// failure removes the temporary file.
std::optional<CommandError> run_download_worker(const DownloadManager& manager, const TransferTarget& target,
                                                TaskControl& control, AttemptCounters& counters,
                                                Permit permit);

// The running digest (chosen from `expected`: sha1, else sha256, else sha512) against the expected text,
// ASCII case ignored; nothing when they match or nothing is expected. Finishes `digest`.
struct DigestMismatch {
  std::string algorithm;  // "sha1", "sha256", "sha512"
  std::string expected;   // as given
};
std::optional<DigestMismatch> verify_file_digest(std::optional<Hasher>& digest, const FileHash& expected);

// After a failed attempt number `attempt` (1-based): takes its contribution back from the task and answers
// whether another attempt follows.
bool settle_failed_attempt(TaskControl& control, const AttemptCounters& counters, const CommandError& error,
                           int attempt);
inline std::chrono::milliseconds retry_delay(int attempt) {
  return std::chrono::milliseconds(500 * attempt);
}

// Up to three attempts on the calling thread, 500 ms and 1 s apart; answers nullopt on success.
std::optional<CommandError> run_download_with_retry(const DownloadManager& manager,
                                                    const TransferTarget& target, TaskControl& control);

// The temporary file name: "." + a random UUID + ".part", beside the destination or in <data>/downloads/temp.
std::filesystem::path temporary_folder_for(const DownloadManager& manager,
                                           const std::filesystem::path& destination);

}  // namespace tolvar::download
