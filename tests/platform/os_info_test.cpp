/*
 * Checks two small platform helpers: os_facts, which reads the system's version from an os-release
 * file or falls back to the kernel, and run_on_thread_with_stack, which runs a function on a
 * thread with a chosen stack size.
 */
#include "platform/os_info.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/thread_with_stack.hpp"
#include "support/sandbox.hpp"

namespace tolvar {
namespace {

TEST(OsInfo, VersionComesFromOsReleaseElseTheKernel) {
  test::TempDir tmp;
  struct Case {
    std::string os_release;
    std::string version;  // empty: the kernel release
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"ID=arch\nVERSION_ID=20240101\n", "20240101"},
      {"ID=fedora\nVERSION_ID='40'\n", "40"},
      {"ID=rolling\n", ""},
  };
  // A missing file forces the fallback, which gives the value that rows with an empty version are
  // compared with.
  const std::string kernel = os_facts(tmp / "missing").version;
  EXPECT_FALSE(kernel.empty());
  for (const auto& c : cases) {
    test::write_text(tmp / "os-release", c.os_release);
    const OsFacts facts = os_facts(tmp / "os-release");
    EXPECT_EQ(facts.platform, "linux");
    EXPECT_FALSE(facts.arch.empty());
    EXPECT_EQ(facts.version, c.version.empty() ? kernel : c.version) << c.os_release;
  }
}

TEST(ThreadWithStack, RunsOnAStackOfTheGivenSizeAndCarriesExceptionsBack) {
  std::size_t stack = 0;
  run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  // At least, not exactly, because the system may round the size up.
  EXPECT_GE(stack, 8u << 20);
  // An exception that left the thread's own function would end the whole program, so it has to be
  // caught there and thrown again in the caller.
  EXPECT_THROW(run_on_thread_with_stack(8u << 20, [] { throw std::runtime_error("context failed"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace tolvar
