/*
 * Checks that output from a child's two streams can be read as one sequence in the order it was
 * written. output_shell spawns with ordered_output set, the test takes the OrderedOutput from the
 * child, and read_all_output drains it into labelled lines until next() returns false. The output
 * has to be drained before the child is waited for, and it must end with the process even if a
 * background child still holds the streams.
 */
#include "platform/ordered_output.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tolvar {
namespace {

using namespace std::chrono_literals;

struct Read {
  std::vector<std::string> lines;  // "out:<text>" or "err:<text>", in arrival order
  std::string error;
};

// next() hands over bytes, not lines: a piece may stop in mid-line or hold several lines. Each
// stream therefore has its own remainder, and a line is recorded when its line break arrives. Text
// after the last break is dropped.
Read read_all_output(OrderedOutput& output) {
  Read read;
  std::string pending[2];
  OutputStream stream = OutputStream::out;
  std::string bytes;
  while (output.next(stream, bytes)) {
    const int i = stream == OutputStream::out ? 0 : 1;
    pending[i] += bytes;
    for (auto nl = pending[i].find('\n'); nl != std::string::npos; nl = pending[i].find('\n')) {
      read.lines.push_back((i == 0 ? "out:" : "err:") + pending[i].substr(0, nl));
      pending[i].erase(0, nl + 1);
    }
  }
  read.error = output.error();
  return read;
}

std::unique_ptr<ChildProcess> output_shell(const std::string& command) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", command};
  options.ordered_output = true;
  return ChildProcess::spawn(options);
}

TEST(OrderedOutput, InterleavedStreamsArriveInTheOrderTheyWereWritten) {
  // Every third line on standard error, each echo its own write, as fast as the output_shell goes.
  auto child = output_shell(
      "i=1; while [ $i -le 3000 ]; do if [ $((i % 3)) -eq 0 ]; then echo \"line $i\" >&2; "
      "else echo \"line $i\"; fi; i=$((i + 1)); done");
  // With ordered output there are no separate pipes to hand out, so both calls give -1.
  EXPECT_EQ(child->take_stdout(), -1);
  EXPECT_EQ(child->take_stderr(), -1);
  auto output = child->take_ordered_output();
  ASSERT_TRUE(output);
  const Read read = read_all_output(*output);
  EXPECT_EQ(child->wait(), 0);
  std::vector<std::string> expected;
  for (int i = 1; i <= 3000; ++i)
    expected.push_back((i % 3 == 0 ? "err:line " : "out:line ") + std::to_string(i));
  // EXPECT_TRUE on the comparison prints the number of lines on failure instead of both lists of
  // 3000.
  EXPECT_TRUE(read.lines == expected) << read.lines.size() << " lines";
  EXPECT_EQ(read.error, "");
}

TEST(OrderedOutput, EndsWithTheProcessThoughItsChildKeepsTheStreams) {
  // The background sleep holds both streams for half a minute; the output still ends once sh has ended.
  auto child = output_shell("sleep 30 & echo started; echo bye >&2");
  auto output = child->take_ordered_output();
  ASSERT_TRUE(output);
  const auto start = std::chrono::steady_clock::now();
  const Read read = read_all_output(*output);
  // The limit lies below the sleep's 30 s, so waiting for the sleep to end would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(read.lines, (std::vector<std::string>{"out:started", "err:bye"}));
  // Has to come before wait(): once the child is reaped its group is no longer signalled, and the
  // sleep would run on.
  child->kill_group();  // the sleep
  child->wait();
}

TEST(OrderedOutput, PlainSpawnsKeepTheirPipes) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "true"};
  auto child = ChildProcess::spawn(options);
  // Without the option the two pipes stay available and there is no ordered output.
  EXPECT_EQ(child->take_ordered_output(), nullptr);
  const int out = child->take_stdout();
  EXPECT_GE(out, 0);
  ::close(out);
  ::close(child->take_stderr());
  child->wait();
}

}  // namespace
}  // namespace tolvar
