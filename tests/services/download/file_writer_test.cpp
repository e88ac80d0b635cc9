#include "services/download/file_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "download_fixture.hpp"
#include "services/download/transfer.hpp"
#include "util/fs.hpp"

namespace tolvar::test {
namespace {

using FileWriterTest = DownloadFixture;

// The writer's thread is held in the attempt's folder hold, so it takes nothing off its queue: the driver
// must stop at the queue's bound rather than buffer the whole body, and every byte must still arrive in order
// once the writer goes on.
TEST_F(FileWriterTest, AWriterThatFallsBehindHoldsTheDriverAtItsBoundAndStillPlacesTheFile) {
  const std::string body = make_body(24u << 20);
  auto gate = std::make_shared<Gate>();
  const FolderHold hold = [gate] {
    gate->wait();
    return std::unique_lock<std::recursive_mutex>();
  };
  const download::TransferTarget target{
      "http://127.0.0.1:9/big", dest("big"), {sha1_hex(body), {}, {}}, true, hold};
  download::TaskControl control;
  download::AttemptCounters counters;
  std::unordered_set<std::string> known;
  std::atomic<int> finished{0};
  download::FileWriter writer([&finished] { ++finished; });
  download::AttemptFile file(manager, target, control, counters, &known, &writer);
  auto handlers = file.handlers();
  HttpResponse response;
  response.status = 200;
  response.headers = {{"Content-Length", std::to_string(body.size())}};
  ASSERT_TRUE(handlers.on_response(response));

  std::atomic<std::size_t> fed{0};
  auto driver = std::async(std::launch::async, [&] {
    constexpr std::size_t kChunk = 65536;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      if (!handlers.on_chunk(std::string_view(body).substr(at, kChunk))) return false;
      fed += std::min(kChunk, body.size() - at);
    }
    return true;
  });
  ASSERT_TRUE(eventually([&] { return fed.load() >= (8u << 20); }));
  std::this_thread::sleep_for(300ms);
  // The queue's 8 MiB, the stage being filled and the chunk waiting to go in.
  EXPECT_LE(fed.load(), (8u << 20) + download::FileWriter::kStageBytes + 65536);
  EXPECT_FALSE(stdfs::exists(dest("big")));

  gate->open();
  ASSERT_EQ(driver.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(driver.get());
  file.finish_on_writer(nullptr);
  ASSERT_TRUE(eventually([&] { return finished.load() == 1; }, 10s));
  auto outcomes = writer.take_finished();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].file, &file);
  EXPECT_FALSE(outcomes[0].outcome) << outcomes[0].outcome->technical;
  EXPECT_EQ(fs::read_file(dest("big")), body);
  EXPECT_TRUE(part_files(dir / "out").empty());
  EXPECT_EQ(counters.downloaded, body.size());
  EXPECT_EQ(control.downloaded_bytes.load(), body.size());
}

// Keeps the process's file size limit at `limit` bytes (a longer write fails with EFBIG rather than raising
// SIGXFSZ) until it goes out of scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// A file the writer cannot settle fails the batch with its own kind, after its attempts, leaving no part file
// and no destination; the files before it are in place.
TEST_F(FileWriterTest, AFileTheWriterCannotSettleFailsTheBatchWithItsKindAndLeavesNoPartFile) {
  struct Case {
    const char* name;
    bool write_fails;  // else the body differs from its digest
    ErrorKind kind;
    const char* message;
    const char* technical;
  };
  const Case cases[] = {
      {"write", true, ErrorKind::file, "A file operation failed.", "File too large"},
      {"digest", false, ErrorKind::digest_mismatch, "Download verification failed.", "sha1 mismatch for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::string("/") + c.name + "/";
    std::vector<download::DownloadRequest> requests;
    for (int i = 0; i < 12; ++i) {
      const std::string body = make_body(i == 6 ? (3u << 20) : 20000, static_cast<char>('a' + i));
      const std::string path = prefix + std::to_string(i);
      server.serve(path, body);
      const std::string digest = i == 6 && !c.write_fails ? sha1_hex(body + "x") : sha1_hex(body);
      requests.push_back({server.url(path), dest(c.name + ("/" + std::to_string(i))), {digest, {}, {}}, {}});
    }
    std::optional<CommandError> error;
    {
      std::optional<FileSizeLimit> limit;
      if (c.write_fails) limit.emplace(1u << 20);
      try {
        download::download_batch(manager, "Game assets (17)", requests, std::nullopt, 1);
      } catch (const CommandError& e) {
        error = e;
      }
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->message, c.message);
    EXPECT_NE(error->technical.find(c.technical), std::string::npos) << error->technical;
    EXPECT_EQ(server.count(prefix + "6"), 3u);
    EXPECT_TRUE(part_files(dir / "out").empty());
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(stdfs::exists(dest(c.name + ("/" + std::to_string(i))))) << i;
    for (int i = 6; i < 12; ++i) EXPECT_FALSE(stdfs::exists(dest(c.name + ("/" + std::to_string(i))))) << i;
    EXPECT_EQ(manager.permits().available(), download::kDownloadPermits);
  }
}

}  // namespace
}  // namespace tolvar::test
