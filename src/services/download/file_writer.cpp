/*
 * Moves file work off the driver's thread. The driver queues open, write and finish jobs, and one
 * worker runs them in arrival order, so the steps of each file keep their order without a lock per
 * file. Outcomes collect in a list that the driver fetches after being woken, while a byte limit
 * slows the driver when the disk lags.
 */
#include "services/download/file_writer.hpp"

#include "services/download/transfer.hpp"

namespace tolvar::download {
namespace {

// Bytes queued at most before the driver waits: a few dozen small files, or 64 stages of a large one.
constexpr std::size_t kQueueBytes = 8u << 20;
// Buffers kept for reuse at most.
constexpr std::size_t kSpareBuffers = 64;

}  // namespace

FileWriter::FileWriter(std::function<void()> on_finished)
    : on_finished_(std::move(on_finished)), thread_([this] { run(); }) {}

// The worker leaves only once the queue is empty, so jobs already given still run and on_finished_
// may be called until the join returns.
FileWriter::~FileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_one();
  thread_.join();
}

std::vector<char> FileWriter::buffer() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::vector<char> spare = std::move(spare_.back());
      spare_.pop_back();
      return spare;
    }
  }
  std::vector<char> fresh;
  fresh.reserve(kStageBytes);
  return fresh;
}

void FileWriter::open(AttemptFile& file) {
  push(Job{JobKind::open, &file, {}, std::nullopt});
}

void FileWriter::write(AttemptFile& file, std::vector<char> bytes) {
  push(Job{JobKind::write, &file, std::move(bytes), std::nullopt});
}

void FileWriter::finish(AttemptFile& file, std::optional<HttpError> error, std::vector<char> bytes) {
  push(Job{JobKind::finish, &file, std::move(bytes), std::move(error)});
}

std::vector<FileWriter::Finished> FileWriter::take_finished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

void FileWriter::push(Job job) {
  {
    std::unique_lock lock(mutex_);
    // One job always fits, so a stage larger than the bound still goes through.
    space_cv_.wait(lock,
                   [&] { return queued_bytes_ == 0 || queued_bytes_ + job.bytes.size() <= kQueueBytes; });
    queued_bytes_ += job.bytes.size();
    jobs_.push_back(std::move(job));
  }
  work_cv_.notify_one();
}

void FileWriter::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run_job(job);
    const std::size_t size = job.bytes.size();
    {
      std::lock_guard lock(mutex_);
      queued_bytes_ -= size;
      if (job.bytes.capacity() > 0 && spare_.size() < kSpareBuffers) {
        // Clearing keeps the capacity, which is what makes the buffer worth reusing.
        job.bytes.clear();
        spare_.push_back(std::move(job.bytes));
      }
    }
    space_cv_.notify_one();
  }
}

void FileWriter::run_job(Job& job) {
  AttemptFile& file = *job.file;
  // A failure is recorded in the file rather than ending the worker; the file's later finish job
  // still reports an outcome.
  const auto step = [&file](auto&& work) {
    if (auto thrown = guarded_attempt_step([&]() -> std::optional<CommandError> {
          work();
          return std::nullopt;
        })) {
      file.fail(std::move(*thrown));
    }
  };
  if (job.kind == JobKind::open) return step([&] { file.open_part(); });
  if (!job.bytes.empty())
    step([&] { file.write_part(std::string_view(job.bytes.data(), job.bytes.size())); });
  if (job.kind == JobKind::write) return;
  auto outcome = guarded_attempt_step([&] { return file.finish(job.error ? &*job.error : nullptr); });
  {
    std::lock_guard lock(mutex_);
    // Once this is published the driver may destroy the file, so it must not be touched
    // afterwards. Publishing before the wake-up lets the woken driver find it.
    finished_.push_back(Finished{&file, std::move(outcome)});
  }
  on_finished_();
}

}  // namespace tolvar::download
