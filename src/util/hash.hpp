// Digests (MD5, SHA-1, SHA-256, SHA-512) over OpenSSL EVP, streaming or one-shot, and hexadecimal text.
// A Hasher belongs to one thread at a time; the free functions are safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvar {

enum class HashAlgorithm { md5, sha1, sha256, sha512 };

// "md5", "sha1", "sha256", "sha512".
std::string_view hash_algorithm_name(HashAlgorithm algorithm);

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  HashAlgorithm algorithm() const { return algorithm_; }
  void update(std::string_view data);
  // Finishes the digest: raw bytes / lower-case hex. The hasher is spent afterwards.
  std::string finish();
  std::string finish_hex();

 private:
  struct Impl;
  HashAlgorithm algorithm_;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex digest of `data`.
std::string hash_hex(HashAlgorithm algorithm, std::string_view data);
std::string md5_hex(std::string_view data);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha512_hex(std::string_view data);

// Lower-case hex digest of a file, read in chunks. Throws std::filesystem::filesystem_error.
std::string hash_file_hex(HashAlgorithm algorithm, const std::filesystem::path& path);

// Lower-case hex of raw bytes.
std::string to_hex(std::string_view bytes);
// Same length and equal when ASCII letters are folded to lower case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// True when `text` is exactly `digits` hexadecimal digits (either case).
bool is_hex_digest(std::string_view text, std::size_t digits);
// True when `text` is exactly `digits` lower-case hexadecimal digits, as the launcher writes them in names.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace tolvar
