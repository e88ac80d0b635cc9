// The Linux updater: reads a release record from a feed address (version rule, platform entry
// "linux-x86_64-executable", else "linux-x86_64"), downloads a package into a file of its own with per-chunk
// progress and verifies it against the built-in minisign key as it arrives (a legacy signature over the
// whole message: read back once the file is complete). Errors are UpdaterError, their kinds kept apart. An
// Updater is built per check; its methods are safe from any thread and hold no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/minisign.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/semver.hpp"

namespace tolvar::self_update {

enum class UpdaterErrorKind : std::uint8_t {
  http,       // the HTTP client failed (`http` holds its error)
  network,    // the updater's own network failure (a package reply outside 200-299)
  signature,  // the package did not verify, or the signature is garbled
  base64,     // the signature field is not base64
  utf8,       // the signature field does not decode to text
  other,      // no valid record, no platform entry, a bad address, an install failure, ...
};

class UpdaterError : public std::runtime_error {
 public:
  UpdaterError(UpdaterErrorKind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
  explicit UpdaterError(const HttpError& error)
      : std::runtime_error(error.text), kind(UpdaterErrorKind::http), http(error) {}
  UpdaterErrorKind kind;
  std::optional<HttpError> http;
};

inline constexpr const char* kPlatformKey = "linux-x86_64-executable";
inline constexpr const char* kPlatformFallbackKey = "linux-x86_64";

// One release record as the update server writes it. `url` and `signature` are empty when the record has
// `platforms` without an entry for this system.
struct ReleaseRecord {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool has_entry = false;
  std::string url;
  std::string signature;
};

// Reads a release record; throws UpdaterError (other) with the reader's text.
ReleaseRecord read_release_record(const Json& value);

// What the check answers for an accepted record; the download reuses its time-out and headers.
struct UpdateRecord {
  std::string version;  // SemVer form
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  Json raw_json;
  std::chrono::milliseconds timeout{0};
  HttpHeaders headers;
};

struct UpdaterConfig {
  std::string public_key;  // minisign key line (or .pub text)
  std::string current_version;
  std::string user_agent;
  HttpHeaders headers;
};

// (running version, record) → offer it?
using VersionRule = std::function<bool(const SemVer& current, const ReleaseRecord& record)>;
// (chunk length, Content-Length when known); runs before the chunk is kept.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// True for the file a package download writes into its folder: "update-<16 hex>.package" (a kill leaves it;
// a package is never kept across runs).
bool is_unfinished_package_name(std::string_view file_name);

// A downloaded package that verified, in a private file of its own, kept open (a removed or renamed name
// does not lose it) and removed when the last holder lets go. The file lies in an ordinary folder, so
// whoever installs it verifies what is read again.
class PackageFile {
 public:
  PackageFile(std::filesystem::path path, int fd, std::uint64_t size, std::string signature,
              MinisignPublicKey key)
      : path_(std::move(path)), fd_(fd), size_(size), signature_(std::move(signature)), key_(key) {}
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }  // open for reading
  std::uint64_t size() const { return size_; }
  const std::string& signature() const { return signature_; }  // the record's base64 .sig text
  const MinisignPublicKey& key() const { return key_; }

 private:
  std::filesystem::path path_;
  int fd_;
  std::uint64_t size_;
  std::string signature_;
  MinisignPublicKey key_;
};

// Reads the open file `fd` from its start to its end (positioned reads, the descriptor's offset untouched),
// handing each piece to `verifier` (and to `on_piece` when set), then verifies; a legacy signature gets the
// file read whole. Throws SignatureError, or UpdaterError (other) when the file cannot be read.
void verify_package_fd(int fd, MinisignVerifier& verifier,
                       const std::function<void(std::string_view)>& on_piece = {});

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Throws UpdaterError (other) for an address that is not https (http only on a loopback host).
  void set_endpoints(std::vector<std::string> endpoints);
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void set_version_rule(VersionRule rule) { rule_ = std::move(rule); }

  // GETs the first address: 204 → none; 2xx → the record through the rule; else the "no valid release" error.
  std::optional<UpdateRecord> check() const;

  // GETs the package into a new file in `folder` (the system's temporary folder when empty), verifying it as
  // it arrives (its hash runs on a thread of its own, alongside the receiving and writing); answers the
  // verified package. On any failure the file is removed.
  std::shared_ptr<const PackageFile> download(const UpdateRecord& record, const std::filesystem::path& folder,
                                              const ChunkCallback& on_chunk) const;

 private:
  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(20)};
  VersionRule rule_;
};

}  // namespace tolvar::self_update
