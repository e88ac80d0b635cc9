/*
 * Downloads one file: it streams the reply into a temporary file, hashes the bytes on the way,
 * checks the digest and moves the file onto its destination. run_download_with_retry loops over
 * attempts; each builds an AttemptFile whose handlers receive the reply and whose finish decides
 * the outcome. The first file-side failure is stored in the AttemptFile and outranks the HTTP
 * error at the end. Task totals are raised while bytes arrive and lowered again by
 * settle_failed_attempt. With a FileWriter the same file steps are queued for its thread.
 */
#include "services/download/transfer.hpp"

#include <unistd.h>

#include <charconv>

#include "base/paths.hpp"
#include "services/download/file_writer.hpp"
#include "services/download/part_file.hpp"
#include "util/hash.hpp"
#include "util/uuid.hpp"

namespace tolvar::download {
namespace {

struct ExpectedDigest {
  HashAlgorithm algorithm;
  std::string text;
};

// Used both to create the hasher in open_part and to pick the expected text in verify_file_digest,
// so the two agree on the algorithm. With sha1 and sha512 both given, sha1 decides and sha512 is
// not checked.
std::optional<ExpectedDigest> choose_digest(const FileHash& expected) {
  if (expected.sha1) return ExpectedDigest{HashAlgorithm::sha1, *expected.sha1};
  if (expected.sha256) return ExpectedDigest{HashAlgorithm::sha256, *expected.sha256};
  if (expected.sha512) return ExpectedDigest{HashAlgorithm::sha512, *expected.sha512};
  return std::nullopt;
}

std::optional<std::uint64_t> announced_length(const HttpResponse& response) {
  auto value = response.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be a number that fits: "1024" gives 1024, while "1024, 1024" or an
  // overflowing value counts as no announced length.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

CommandError status_failure(const std::string& url, long status) {
  return http_status_error(
      status, "The file could not be downloaded.",
      "GET " + url + " -> " + std::to_string(status) + " " + std::string(http_reason_phrase(status)),
      (status >= 500 && status <= 599) || status == 429);
}

bool is_success_status(long status) {
  return status >= 200 && status <= 299;
}

bool folder_known(const std::unordered_set<std::string>* known, const std::filesystem::path& folder) {
  return known && known->count(folder.native()) != 0;
}

// Creates `folder` with its parents unless it is known to exist.
std::optional<CommandError> ensure_folder(std::unordered_set<std::string>* known,
                                          const std::filesystem::path& folder) {
  if (folder_known(known, folder)) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error_from_io(ec, folder.string());
  if (known) known->insert(folder.native());
  return std::nullopt;
}

// Moves the finished temporary file onto the destination: rename, else delete and rename, else copy. A
// folder standing at the destination is never removed or replaced.
std::optional<CommandError> move_into_place(PartFile& part, const std::filesystem::path& destination,
                                            std::unordered_set<std::string>* known) {
  // A bare file name has no parent, and there is no folder to create for it.
  const auto parent = destination.parent_path();
  if (!parent.empty()) {
    if (auto error = ensure_folder(known, parent)) return error;
  }
  std::error_code ec;
  std::filesystem::rename(part.path(), destination, ec);
  if (!ec) {
    part.keep();
    return std::nullopt;
  }
  // symlink_status does not follow links, so a link that points to a folder is not taken for a
  // folder; the link itself is unlinked below.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(destination, ec))) {
    return error_from_io(std::make_error_code(std::errc::is_a_directory), destination.string());
  }
  ::unlink(destination.c_str());  // unlink, never rmdir: a folder that appeared since the check stays
  std::filesystem::rename(part.path(), destination, ec);
  if (!ec) {
    part.keep();
    return std::nullopt;
  }
  // A rename cannot cross file systems, which can happen when the temporary file lies in the data
  // folder; copying the contents still works there.
  std::filesystem::copy_file(part.path(), destination, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return error_from_io(ec, destination.string());
  // The copy leaves the temporary file behind, so it is deleted here rather than kept as after a
  // rename.
  part.discard();
  return std::nullopt;
}

CommandError connection_dropped(const std::string& technical) {
  CommandError dropped =
      make_command_error(ErrorKind::network, "The download connection dropped.", technical);
  dropped.retryable = true;
  return dropped;
}

}  // namespace

HttpRequest attempt_request(const TransferTarget& target) {
  HttpRequest request;
  request.url = target.url;
  // on_response judges the status itself and builds the error with the URL and the retry decision.
  request.error_for_status = false;
  request.decompress = false;  // the body must arrive as the server stored it, for the digest
  return request;
}

AttemptFile::AttemptFile(const DownloadManager& manager, const TransferTarget& target, TaskControl& control,
                         AttemptCounters& counters, std::unordered_set<std::string>* known_folders,
                         FileWriter* writer)
    : manager_(manager),
      target_(target),
      control_(control),
      counters_(counters),
      known_folders_(known_folders),
      writer_(writer) {}

// Defined here because the header only declares PartFile, and unique_ptr needs the complete type
// to delete it.
AttemptFile::~AttemptFile() = default;

// Picks the folder and a random name without creating the file; open_part does that once the reply
// is accepted. A hold that is refused by throwing a CommandError becomes an ordinary returned
// error.
std::optional<CommandError> AttemptFile::prepare() {
  folder_ = temporary_folder_for(manager_, target_.destination);
  try {
    const auto held = take_hold(target_.hold);
    if (auto error = ensure_folder(known_folders_, folder_)) return error;
  } catch (const CommandError& refused) {
    return refused;
  }
  part_ = std::make_unique<PartFile>(folder_ / ("." + random_uuid_v4() + ".part"));
  return std::nullopt;
}

HttpStreamHandlers AttemptFile::handlers() {
  HttpStreamHandlers handlers;
  handlers.on_response = [this](const HttpResponse& response) { return on_response(response); };
  handlers.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
  return handlers;
}

bool AttemptFile::on_response(const HttpResponse& response) {
  headers_seen_ = true;
  if (!is_success_status(response.status)) {
    // Stored before answering false, so finish reports this status rather than whatever error the
    // ended request produces.
    failure_ = status_failure(target_.url, response.status);
    return false;
  }
  if (target_.add_content_length) {
    if (auto length = announced_length(response)) {
      control_.total_bytes.fetch_add(*length);
      // Records the same amount that was added to the task, so settle_failed_attempt can subtract
      // exactly that.
      counters_.total = *length;
    }
  }
  if (writer_) {
    writer_->open(*this);
    // The file is not open yet at this point; a failure to open it shows up later through
    // file_failed_ or in the writer's outcome.
    return true;
  }
  open_part();
  return !failure_;
}

bool AttemptFile::on_chunk(std::string_view chunk) {
  if (chunk.empty()) return true;
  if (writer_) {
    // Reads the flag and not failure_, which the writer's thread may be setting at this moment.
    if (file_failed_.load(std::memory_order_acquire)) return false;
    // A buffer is fetched when the first bytes arrive, so a reply without a body takes none.
    if (staged_.capacity() == 0) staged_ = writer_->buffer();
    // Hands over before the limit would be passed: with 130000 staged, a chunk of 4096 would make
    // 134096, above 131072, so the 130000 go to the writer and the chunk starts a new buffer. A
    // chunk larger than the limit still enters an empty buffer whole.
    if (!staged_.empty() && staged_.size() + chunk.size() > FileWriter::kStageBytes) {
      writer_->write(*this, std::exchange(staged_, writer_->buffer()));
    }
    staged_.insert(staged_.end(), chunk.begin(), chunk.end());
  } else {
    write_part(chunk);
    if (failure_) return false;
  }
  // With a writer, bytes count once staged, before they reach the disk. Both counters grow by the
  // same amount, so a failed attempt can be taken back in full.
  counters_.downloaded += chunk.size();
  control_.downloaded_bytes.fetch_add(chunk.size());
  return true;
}

void AttemptFile::open_part() {
  // Without a writer attempt_body has already called prepare; with one, the folder is made here,
  // on the writer's thread.
  if (!part_) {
    if (auto error = prepare()) return fail(std::move(*error));
  }
  try {
    const auto held = take_hold(target_.hold);
    // A writer hands its bytes over in stages already: no second buffer.
    if (auto ec = part_->open(writer_ == nullptr)) return fail(error_from_io(ec, part_->path().string()));
  } catch (const CommandError& refused) {
    return fail(refused);
  }
  // With no digest expected, hasher_ stays empty and verify_file_digest reports no mismatch.
  if (const auto expected = choose_digest(target_.expected)) hasher_.emplace(expected->algorithm);
}

void AttemptFile::write_part(std::string_view bytes) {
  // Writes queued behind a failed open or write still arrive here and are dropped, leaving the
  // first failure as the outcome.
  if (failure_ || !part_ || !part_->is_open()) return;
  if (hasher_) hasher_->update(bytes);
  if (auto ec = part_->write(bytes)) fail(error_from_io(ec, part_->path().string()));
}

void AttemptFile::fail(CommandError error) {
  // Later failures are usually consequences of the first, so the first one is kept.
  if (failure_) return;
  failure_ = std::move(error);
  // Released after failure_ is written, pairing with the acquire in on_chunk; the driver then
  // stops taking in bytes.
  file_failed_.store(true, std::memory_order_release);
}

// The error is copied, so the caller's object may go away after this call. The AttemptFile itself
// must live on until take_finished returns its outcome, since the queued jobs point to it.
void AttemptFile::finish_on_writer(const HttpError* error) {
  writer_->finish(*this, error ? std::optional<HttpError>(*error) : std::nullopt, std::move(staged_));
}

// A stored failure comes first, because a handler that answers false can also make the request end
// with an error that hides the real reason. Next comes the request's own error: a cancellation
// stays one, a break after the headers is a dropped connection, anything earlier is translated by
// error_from_http. Only an attempt with neither and an open file goes on to settle.
std::optional<CommandError> AttemptFile::finish(const HttpError* error) {
  std::optional<CommandError> outcome;
  if (failure_) {
    outcome = std::move(failure_);
  } else if (error) {
    if (error->kind == HttpErrorKind::cancelled) {
      outcome = download_cancelled_error();
    } else if (headers_seen_) {
      outcome = connection_dropped(error->text);
    } else {
      outcome = error_from_http(*error);
    }
  } else if (!part_ || !part_->is_open()) {
    // A reply that never reached the body handler (should not happen for a 2xx reply): nothing to keep.
    outcome = connection_dropped("no response body");
  } else {
    outcome = settle();
  }
  // The folder may have vanished since it was remembered; forgetting it makes the next attempt
  // create it again.
  if (outcome && known_folders_) known_folders_->erase(folder_.native());
  if (outcome && part_) part_->discard();
  return outcome;
}

// The order matters: closing first brings out buffered bytes and late write errors, and the digest
// is checked before the move, so a mismatching file never replaces what stands at the destination.
std::optional<CommandError> AttemptFile::settle() {
  if (auto ec = part_->finish()) return error_from_io(ec, part_->path().string());
  if (auto mismatch = verify_file_digest(hasher_, target_.expected)) {
    CommandError error = make_command_error_owned(
        ErrorKind::digest_mismatch, "Download verification failed.",
        mismatch->algorithm + " mismatch for " + target_.url + " (expected " + mismatch->expected + ")");
    error.retryable = true;
    return error;
  }
  try {
    // Taken again for the move, since the hold used while opening ended with open_part.
    const auto held = take_hold(target_.hold);
    return move_into_place(*part_, target_.destination, known_folders_);
  } catch (const CommandError& refused) {
    return refused;
  }
}

namespace {

std::optional<CommandError> attempt_body(const DownloadManager& manager, const TransferTarget& target,
                                         TaskControl& control, AttemptCounters& counters) {
  AttemptFile file(manager, target, control, counters);
  // No file has been opened yet, so an early return leaves nothing to clean up.
  if (auto failure = file.prepare()) return failure;
  HttpStreamHandlers handlers = file.handlers();
  // Set here because handlers() leaves it out; the stream can ask it whether the task is paused.
  handlers.is_paused = [&control] { return control.paused.load(); };
  try {
    manager.client().stream(attempt_request(target), handlers, control.cancel.get_token());
  } catch (const HttpError& e) {
    return file.finish(&e);
  }
  return file.finish(nullptr);
}

}  // namespace

std::optional<DigestMismatch> verify_file_digest(std::optional<Hasher>& digest, const FileHash& expected) {
  const auto wanted = choose_digest(expected);
  if (!digest || !wanted) return std::nullopt;
  // finish_hex ends the running digest, so this check can be made once per attempt.
  if (equals_ignore_ascii_case(digest->finish_hex(), wanted->text)) return std::nullopt;
  return DigestMismatch{std::string(hash_algorithm_name(wanted->algorithm)), wanted->text};
}

std::filesystem::path temporary_folder_for(const DownloadManager& manager,
                                           const std::filesystem::path& destination) {
  const auto parent = destination.parent_path();
  // "a.zip" has no parent and goes to the temporary folder in the data directory, while "/x/a.zip"
  // is staged in "/x", where the final move is normally a plain rename.
  if (parent.empty() || destination == destination.root_path()) return download_temp_dir(manager.data_dir());
  return parent;
}

std::optional<Permit> acquire_transfer_permit(const DownloadManager& manager, TaskControl& control) {
  return acquire_request_permit(manager.permits(), control.cancel.get_token());
}

std::optional<CommandError> run_download_worker(const DownloadManager& manager, const TransferTarget& target,
                                                TaskControl& control, AttemptCounters& counters,
                                                Permit permit) {
  // The permit is a by-value parameter that lives until the attempt returns, so it is not held
  // during the pause before a retry.
  return guarded_attempt_step([&] { return attempt_body(manager, target, control, counters); });
}

// filesystem_error derives from std::exception, so its handler has to stand first to keep the kind
// of a file error.
CommandError attempt_exception_failure(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::filesystem::filesystem_error& e) {
    return error_from_io(e);
  } catch (const std::exception& e) {
    CommandError error = make_command_error("The file could not be downloaded.", e.what());
    error.retryable = true;
    return error;
  }
}

bool settle_failed_attempt(TaskControl& control, const AttemptCounters& counters, const CommandError& error,
                           int attempt) {
  // Taken back before any return, so a final or cancelled failure also leaves no bytes of its own
  // in the task: after 300 of an announced 1000, the task loses 300 and 1000 again.
  control.downloaded_bytes.fetch_sub(counters.downloaded);
  control.total_bytes.fetch_sub(counters.total);
  if (control.cancel.stop_requested()) return false;
  // An error status the server will repeat (404, 403, ...) is final, and so are a destination whose folder
  // refused the file (its instance is gone) and a request the offline switch refused; anything else gets
  // another attempt.
  if (error.kind == ErrorKind::http_status && !error.retryable) return false;
  if (error.kind == ErrorKind::not_found || error.kind == ErrorKind::offline) return false;
  // Attempts 1 and 2 may be followed by another; 3 is the last.
  return attempt < kDownloadAttempts;
}

std::optional<CommandError> run_download_with_retry(const DownloadManager& manager,
                                                    const TransferTarget& target, TaskControl& control) {
  for (int attempt = 1;; ++attempt) {
    // Fresh for each attempt, so a failure takes back its own share and not that of an earlier
    // attempt again.
    AttemptCounters counters;
    std::optional<CommandError> error;
    if (auto permit = acquire_transfer_permit(manager, control)) {
      error = run_download_worker(manager, target, control, counters, std::move(*permit));
    } else {
      error = download_cancelled_error();
    }
    if (!error) return std::nullopt;
    if (!settle_failed_attempt(control, counters, *error, attempt)) return error;
    // A cancellation during the pause is reported as such, in place of the failed attempt's error.
    if (!sleep_for(retry_delay(attempt), control.cancel.get_token())) return download_cancelled_error();
  }
}

}  // namespace tolvar::download
