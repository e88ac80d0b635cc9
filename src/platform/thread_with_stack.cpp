/*
 * Runs the work through a pthread entry point, because std::thread offers no way to set a stack
 * size, and carries its exception back in a Job on the caller's stack.
 */
#include "platform/thread_with_stack.hpp"

#include <pthread.h>

#include <exception>
#include <string>
#include <system_error>

namespace tolvar {

namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    // An exception leaving the thread's start function would end the process.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  Job job{&work, nullptr};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw std::system_error(
        rc, std::generic_category(),
        "unable to create thread with " + std::to_string(stack_bytes >> 20) + "MiB stack");
  }
  // The join must come before `job.error` is read and before `job` goes out of scope.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tolvar
