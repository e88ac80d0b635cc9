// A child's standard output and standard error read in the order the child wrote them. Two pipes lose that
// order: whichever reader runs first wins. Here each stream is its own datagram socket, and both send into
// one receiving socket whose single queue keeps every write() in the order it happened; the sender's
// address tells the two streams apart. Datagrams from any other sender are dropped.
// Used by ChildProcess for the game; next() blocks its caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tolvar {

enum class OutputStream { out, err };

class OrderedOutput {
 public:
  struct Opened {
    std::unique_ptr<OrderedOutput> reader;
    int out_fd = -1;  // the child's standard output and standard error (close-on-exec set)
    int err_fd = -1;
  };
  // Throws std::system_error when the sockets cannot be made.
  static Opened open();

  ~OrderedOutput();
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // The process whose end ends the output: `pidfd` (duplicated here) when there is one, else its id.
  void watch_process(pid_t pid, int pidfd);

  // The next write of either stream. False once the watched process has ended and everything it wrote was
  // read, or when the socket cannot be read (`error` then says why).
  bool next(OutputStream& stream, std::string& bytes);
  const std::string& error() const { return error_; }

 private:
  OrderedOutput() = default;
  enum class Received { ours, foreign, empty, failed };
  Received receive(OutputStream& stream, std::string& bytes);
  bool process_ended() const;

  int fd_ = -1;
  int exit_fd_ = -1;
  pid_t pid_ = -1;
  std::string out_name_;  // the senders' abstract addresses, as recvfrom reports them
  std::string err_name_;
  std::unique_ptr<char[]> buffer_;  // left uninitialised: only what a datagram fills is ever touched
  std::size_t buffer_size_ = 0;
  bool ended_ = false;
  std::string error_;
};

}  // namespace tolvar
