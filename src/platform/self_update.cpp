/*
 * Asks a server for a release record, decides whether to offer it, and brings its package into a
 * private file that is handed out only once its signature verifies. check() returns an
 * UpdateRecord, and download() works from the address, signature, time-out and headers in it.
 * Downloaded bytes go from the HTTP handler into a 1 MiB buffer, then to the file, then to
 * PieceHasher, which feeds the verifier until finish() returns. PartFile owns the file until a
 * PackageFile takes it over, so a download that ends in an exception removes it.
 */
#include "platform/self_update.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/minisign.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/log.hpp"
#include "util/rfc3339.hpp"

namespace tolvar::self_update {

namespace {

[[noreturn]] void refuse(const std::string& text) {
  throw UpdaterError(UpdaterErrorKind::other, text);
}

// A missing member and a JSON null both answer nullopt, while any other value that is not a string
// throws. An empty string counts as present.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

std::string required_text(const Json& object, const char* key, const std::string& missing) {
  auto text = optional_text(object, key);
  if (!text) refuse(missing);
  return *text;
}

// Only plain digits are taken: std::stoull alone would accept "-5" and wrap it, or stop at the
// letters in "12ab". A number too large for 64 bits also becomes nullopt, so progress runs without
// a total and the download goes on.
std::optional<std::uint64_t> content_length(const HttpResponse& response) {
  const auto value = response.header("Content-Length");
  if (!value || value->empty() || !std::all_of(value->begin(), value->end(), ::isdigit)) return std::nullopt;
  try {
    return std::stoull(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr std::size_t kPieceBytes = 1 << 20;

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

UpdaterErrorKind signature_error_kind(const SignatureError& e) {
  return e.fault == SignatureFault::not_base64 ? UpdaterErrorKind::base64
         : e.fault == SignatureFault::not_text ? UpdaterErrorKind::utf8
                                               : UpdaterErrorKind::signature;
}

// Eight random bytes become 16 hex digits, the length is_unfinished_package_name asks for, so the
// two must change together.
std::string random_hex() {
  char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    refuse("cannot make a file name for the update package: " + os_error_text(errno));
  }
  return to_hex(std::string_view(bytes, sizeof bytes));
}

// The package file being written; removed unless released.
struct PartFile {
  std::filesystem::path path;
  int fd = -1;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Hashes the pieces of a package on a thread of its own, so that the hash, the download's longest step, runs
// while the next piece is received and written. At most kPiecesInFlight buffers exist; without a thread
// (none could be started) each piece is hashed as it is handed over.
class PieceHasher {
 public:
  // Keeps a reference, so the verifier must outlive the hasher and be left alone until finish()
  // returns. If no thread starts, thread_ stays unjoinable, which is how hash() and finish()
  // recognise the fallback.
  explicit PieceHasher(MinisignVerifier& verifier) : verifier_(verifier) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      log::warn("updater", std::string("the package is hashed as it is written: ") + e.what());
    }
  }
  ~PieceHasher() { finish(); }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  // An empty buffer with room for a piece, once one is free.
  std::string buffer() {
    std::unique_lock lock(mutex_);
    // Holds up the receiving side when hashing falls behind, which bounds the buffers at 4 of 1
    // MiB. While download() fills one, up to three can be queued or being hashed.
    changed_.wait(lock, [&] { return !spare_.empty() || made_ < kPiecesInFlight; });
    if (spare_.empty()) {
      ++made_;
      lock.unlock();
      std::string fresh;
      fresh.reserve(kPieceBytes);
      return fresh;
    }
    std::string reused = std::move(spare_.back());
    spare_.pop_back();
    reused.clear();
    return reused;
  }

  // Hashes `piece` after the pieces handed over before it.
  void hash(std::string piece) {
    if (!thread_.joinable()) {
      verifier_.update(piece);
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(piece));
      return;
    }
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(piece));
    // One condition variable serves both the worker and a caller blocked in buffer(), so all
    // waiters are woken.
    changed_.notify_all();
  }

  // Waits until every piece handed over is hashed; the verifier is then the caller's alone.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  static constexpr std::size_t kPiecesInFlight = 4;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queued_.empty() || finishing_; });
      // Reached with an empty queue only when finishing_ is set, so pieces handed over before
      // finish() are still hashed.
      if (queued_.empty()) return;
      std::string piece = std::move(queued_.front());
      queued_.pop_front();
      // Hashing runs unlocked so that the caller can queue pieces and fetch buffers meanwhile. A
      // single worker taking from the front keeps the pieces in file order, which a running hash
      // depends on.
      lock.unlock();
      verifier_.update(piece);
      lock.lock();
      spare_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  MinisignVerifier& verifier_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  std::size_t made_ = 0;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace

PackageFile::~PackageFile() {
  ::unlink(path_.c_str());
}

void verify_package_fd(int fd, MinisignVerifier& verifier,
                       const std::function<void(std::string_view)>& on_piece) {
  const auto read_fail = [](int error) { refuse("cannot read the update package: " + os_error_text(error)); };
  std::string whole;
  std::vector<char> buffer(kPieceBytes);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_fail(errno);
    }
    if (n == 0) break;
    at += n;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (verifier.needs_whole()) {
      whole.append(piece);
    } else {
      verifier.update(piece);
      if (on_piece) on_piece(piece);
    }
  }
  // `whole` is empty when the bytes already went through update(). In that case on_piece has seen
  // them before this check, so a consumer must not treat them as final until the function returns.
  // With a whole-message signature on_piece is called once, after the check.
  verifier.verify(whole);
  if (on_piece && !whole.empty()) on_piece(whole);
}

ReleaseRecord read_release_record(const Json& value) {
  if (!value.is_object()) refuse("the release record is not a JSON object");
  const bool has_version = value.contains("version");
  if (has_version && value.contains("name")) refuse("duplicate field `version`");
  const char* version_key = has_version ? "version" : "name";
  const std::string version_text =
      required_text(value, version_key, "missing field `version` in the release record");
  // Strips every leading v: "v1.4.0" and "vv1.4.0" both become "1.4.0". A text of nothing but v's
  // yields npos, which must not reach substr().
  const std::size_t first = version_text.find_first_not_of('v');
  auto version = parse_semver(first == std::string::npos ? "" : std::string_view(version_text).substr(first));
  if (!version) refuse("invalid value for `version`: " + version_text + " is not a semantic version");

  ReleaseRecord record;
  record.version = std::move(*version);
  record.notes = optional_text(value, "notes");
  record.pub_date = optional_text(value, "pub_date");
  if (record.pub_date) {
    if (auto fault = rfc3339_fault(*record.pub_date)) refuse("invalid value for `pub_date`: " + *fault);
  }
  const auto platforms = value.find("platforms");
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) refuse("invalid type for `platforms`: expected an object");
    // Entries for other systems are checked too, so one malformed entry rejects the whole record.
    // The results are dropped, but the loop below can then read both fields without checking
    // again.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) refuse("invalid platform entry `" + key + "`: expected an object");
      required_text(entry, "url", "missing field `url` in platform entry `" + key + "`");
      required_text(entry, "signature", "missing field `signature` in platform entry `" + key + "`");
    }
    // The first key present wins, so the fallback is used only without kPlatformKey. With neither,
    // has_entry stays false and check() raises the error.
    for (const char* key : {kPlatformKey, kPlatformFallbackKey}) {
      const auto entry = platforms->find(key);
      if (entry == platforms->end()) continue;
      record.has_entry = true;
      record.url = (*entry)["url"].get<std::string>();
      record.signature = (*entry)["signature"].get<std::string>();
      break;
    }
  } else {
    record.url = required_text(value, "url", "the `url` field was not set on the updater response");
    record.signature =
        required_text(value, "signature", "the `signature` field was not set on the updater response");
    record.has_entry = true;
  }
  return record;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

void Updater::set_endpoints(std::vector<std::string> endpoints) {
  // The full list is checked before it is stored, so a refused address leaves the earlier
  // endpoints in force.
  for (const auto& address : endpoints) {
    if (!url_allowed(address)) refuse("the update address " + address + " does not use https");
  }
  endpoints_ = std::move(endpoints);
}

std::optional<UpdateRecord> Updater::check() const {
  const auto current = parse_semver(config_.current_version);
  if (!current) refuse("the running version " + config_.current_version + " is not a semantic version");
  if (endpoints_.empty()) refuse("no update address");
  HttpClient client(HttpProfile{.user_agent = config_.user_agent, .timeout = timeout_});
  HttpRequest request;
  request.url = endpoints_.front();
  request.headers = config_.headers;
  request.headers.emplace_back("Accept", "application/json");
  request.error_for_status = false;
  HttpResponse response;
  try {
    response = client.send(request);
  } catch (const HttpError& e) {
    throw UpdaterError(e);
  }
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299) {
    refuse("Could not fetch a valid release JSON from the remote");
  }
  Json body;
  try {
    body = json::parse_strict(response.body);
  } catch (const JsonError& e) {
    // A repeated member is a record fault; anything else means the body is not JSON.
    if (e.fault() == JsonFault::duplicate_field) refuse(e.what());
    throw UpdaterError(
        HttpError(HttpErrorKind::other, std::string("error decoding response body: ") + e.what()));
  }
  const ReleaseRecord record = read_release_record(body);
  // A custom rule replaces the comparison altogether and may offer an older version. Without one
  // only a strictly higher version counts: 1.4.0 against 1.4.0 offers nothing. The rule is also
  // called for records with no entry for this system.
  const bool offer = rule_ ? rule_(*current, record) : (record.version <=> *current) > 0;
  // Tested before `offer`, so a record that lacks this system is an error even when its version
  // would not be offered.
  if (!record.has_entry) {
    refuse(std::string("the platform `") + kPlatformKey +
           "` was not found in the response `platforms` object");
  }
  if (!offer) return std::nullopt;
  UpdateRecord update;
  update.version = record.version.text();
  update.current_version = current->text();
  update.notes = record.notes;
  update.pub_date = record.pub_date;
  update.download_url = record.url;
  update.signature = record.signature;
  update.raw_json = std::move(body);
  update.timeout = timeout_;
  update.headers = config_.headers;
  return update;
}

bool is_unfinished_package_name(std::string_view name) {
  constexpr std::string_view prefix = "update-", suffix = ".package";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // The subtraction cannot wrap: the prefix ends in "-" and the suffix starts with ".", so they
  // cannot overlap and a matching name has at least 7 + 8 = 15 characters.
  const std::string_view hex = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return is_lower_hex(hex, 16);
}

std::shared_ptr<const PackageFile> Updater::download(const UpdateRecord& record,
                                                     const std::filesystem::path& folder,
                                                     const ChunkCallback& on_chunk) const {
  const auto key = parse_minisign_public_key(config_.public_key);
  if (!key) refuse("the built-in update public key is not a minisign key");
  if (!url_allowed(record.download_url)) refuse("the package address does not use https");

  PartFile part;
  {
    std::error_code ec;
    const std::filesystem::path dir = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
    if (ec) refuse("no folder for the update package: " + ec.message());
    std::filesystem::create_directories(dir, ec);
    if (ec) refuse("cannot make the folder " + dir.string() + " for the update package: " + ec.message());
    const std::filesystem::path path = dir / ("update-" + random_hex() + ".package");
    part.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (part.fd < 0)
      refuse("cannot write the update package into " + dir.string() + ": " + os_error_text(errno));
    // Set only after the open succeeded; set earlier, a name clash would make PartFile delete a
    // file this call did not create.
    part.path = path;
  }

  HttpClient client(HttpProfile{.user_agent = config_.user_agent, .timeout = record.timeout});
  HttpRequest request;
  request.url = record.download_url;
  request.headers = record.headers;
  const bool has_accept = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return h.first == "Accept" || h.first == "accept";
  });
  if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
  request.error_for_status = false;

  // Must stay declared before the hasher: locals are destroyed in reverse order, so on an
  // exception the hashing thread is joined while the verifier still exists.
  MinisignVerifier verifier(record.signature, *key);
  std::uint64_t size = 0;
  std::optional<std::uint64_t> total;
  // This and write_error carry out of the handlers why they stopped the stream, so that the real
  // cause is reported and not the client's error about the broken-off transfer.
  long refused_status = 0;
  int write_error = 0;
  HttpStreamHandlers handlers;
  handlers.on_response = [&](const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) {
      refused_status = response.status;
      return false;
    }
    total = content_length(response);
    return true;
  };
  // Chunks are gathered into pieces of 1 MiB: each is written here, then hashed on the hasher's thread.
  PieceHasher hasher(verifier);
  std::string pending = hasher.buffer();
  // The write comes first because hash() takes the buffer away, after which `pending` needs a new
  // one before more data arrives. For the last piece `more` is false, which avoids waiting for a
  // buffer nobody would fill.
  const auto flush = [&](bool more) {
    write_error = fs::write_all(part.fd, pending).value();
    if (write_error != 0) return false;
    size += pending.size();
    hasher.hash(std::move(pending));
    if (more) pending = hasher.buffer();
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (on_chunk) on_chunk(chunk.size(), total);
    // One chunk may complete several pieces. With 0.75 MiB pending, a 1.5 MiB chunk adds 0.25 MiB
    // to finish the first, fills a second with 1 MiB, and leaves 0.25 MiB pending.
    while (!chunk.empty()) {
      const std::size_t n = std::min(chunk.size(), kPieceBytes - pending.size());
      pending.append(chunk.substr(0, n));
      chunk.remove_prefix(n);
      if (pending.size() == kPieceBytes && !flush(true)) return false;
    }
    return true;
  };
  try {
    client.stream(request, handlers);
  } catch (const HttpError& e) {
    if (refused_status == 0 && write_error == 0) throw UpdaterError(e);
  }
  if (refused_status != 0) {
    throw UpdaterError(UpdaterErrorKind::network,
                       "Download request failed with status: " + std::to_string(refused_status) + " " +
                           std::string(http_reason_phrase(refused_status)));
  }
  // Writes the remainder: a 2.5 MiB package has two pieces flushed by on_chunk and its last 0.5
  // MiB here.
  if (write_error == 0) flush(false);
  if (write_error != 0) refuse("cannot write the update package: " + os_error_text(write_error));
  // Without this join the verifier would be used here while the worker may still be updating it.
  hasher.finish();
  try {
    if (verifier.needs_whole()) {
      verify_package_fd(part.fd, verifier);  // a legacy signature covers the message itself
    } else {
      verifier.verify();
    }
  } catch (const SignatureError& e) {
    throw UpdaterError(signature_error_kind(e), e.what());
  }
  // PartFile lets go only once the package exists, so if building it throws, the file is still
  // closed and removed.
  auto package = std::make_shared<const PackageFile>(part.path, part.fd, size, record.signature, *key);
  part.fd = -1;
  part.path.clear();
  return package;
}

}  // namespace tolvar::self_update
