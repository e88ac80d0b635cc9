// One file transfer of a download task: attempts (permit, streamed GET into a temporary ".<uuid>.part" file
// beside the destination, digest while streaming, move into place) and the retry rules between them.
// Called by download_file (on its caller's thread) and download_batch (attempts on pool threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
};

// What one attempt added to the task, taken back when it fails.
struct AttemptCounters {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

// Waits for one of the manager's permits; nullopt when the task is cancelled first.
std::optional<Permit> acquire_transfer_permit(const DownloadManager& manager, TaskControl& control);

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
