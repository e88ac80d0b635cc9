// Shared by the archive harnesses: a fresh base folder inside a fresh run folder per input, and the check
// that nothing left the base and no link kept in it leads outside.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

namespace stdfs = std::filesystem;

inline bool within(const stdfs::path& base, const stdfs::path& path) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

class Sandbox {
 public:
  // `same_path`: the run folder has the same path on every run of this process, for readers that keep
  // something per folder for the whole run (the game-folder locks), which would otherwise grow on every
  // input and make libFuzzer look for leaks after each one.
  explicit Sandbox(bool same_path = false) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string root = std::string(tmp && *tmp ? tmp : "/tmp");
    if (same_path) {
      run_ = stdfs::weakly_canonical(root + "/tolvar-fuzz-pid" + std::to_string(::getpid()));
      std::error_code ec;
      stdfs::remove_all(run_, ec);
      if (ec || !stdfs::create_directory(run_, ec)) std::abort();
    } else {
      std::string pattern = root + "/tolvar-fuzz-XXXXXX";
      if (!::mkdtemp(pattern.data())) std::abort();
      run_ = stdfs::canonical(pattern);
    }
    base_ = run_ / "base";
    stdfs::create_directory(base_);
  }
  ~Sandbox() {
    std::error_code ec;
    stdfs::remove_all(run_, ec);
  }

  const stdfs::path& base() const { return base_; }
  stdfs::path input() const { return run_ / "input"; }

  void write_input(std::string_view bytes) const {
    std::FILE* f = std::fopen(input().c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }

  // Traps when the run folder holds anything besides the input and the base, or when a link in the base
  // resolves (following every link on the way) outside the base.
  void check() const {
    for (const auto& entry : stdfs::directory_iterator(run_)) {
      if (entry.path() != base_ && entry.path() != input()) __builtin_trap();
    }
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(base_, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) continue;
      std::error_code resolve_ec;
      const auto resolved = stdfs::weakly_canonical(it->path(), resolve_ec);
      // A loop of links cannot be resolved; it leads nowhere at all.
      if (!resolve_ec && !within(base_, resolved)) __builtin_trap();
    }
  }

 private:
  stdfs::path run_;
  stdfs::path base_;
};

}  // namespace fuzz
