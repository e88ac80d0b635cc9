/*
 * Runs curl, alone or piped into openssl, as a child process and turns its exit status, elapsed
 * time and rusage into a ProgramRun. run_curl writes a config, builds one bash command line and
 * hands it to run_program; after a checked run, digest_fault reads the digests openssl left in a
 * text file. files_fault goes another way and hashes the files in this process. Runs meet only in
 * the folder given as root, so each needs its own.
 */
#include "harness/curl_peer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "harness/bench_harness.hpp"
#include "util/hash.hpp"

extern char** environ;

namespace tolvar::bench {

namespace stdfs = std::filesystem;

namespace {

// Whole seconds and microseconds are summed apart and need no carry: 1 s 700000 us of user and
// 600000 us of system time give 1 + 1.3 = 2.3.
double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A value of curl's config file, in double quotes.
std::string config_text(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Compares the "<hex> *<path>" lines of `openssl dgst -r` in `digests` with what `files` list; answers the
// first fault, or an empty text when every listed digest was computed and equal.
std::string digest_fault(const std::vector<CurlFile>& files, const stdfs::path& root,
                         const stdfs::path& digests) {
  struct Listed {
    const CurlFile* file;
    bool sha1 = false;
    bool sha512 = false;
  };
  std::map<std::string, Listed> by_path;
  // The keys must be spelled just as run_curl writes its output paths, since the lookup below
  // compares them as text with the names openssl prints.
  for (const auto& f : files) by_path[(root / f.path).string()] = {&f};
  std::ifstream in(digests);
  std::string line;
  while (std::getline(in, line)) {
    const auto gap = line.find(' ');
    // The name starts two characters after the gap, past the space and the mark; this test keeps
    // substr from throwing on a line cut short.
    if (gap == std::string::npos || gap + 2 > line.size())
      return "a digest line without a file name: " + line;
    const std::string hex = line.substr(0, gap);
    const auto it = by_path.find(line.substr(gap + 2));
    if (it == by_path.end()) return "a digest of a file not asked for: " + line;
    // 128 hex digits mean SHA-512, any other length is taken as SHA-1. A digest the file does not
    // list is accepted, because the SHA-512 pass covers every file once a single one lists it.
    const std::string& listed = hex.size() == 128 ? it->second.file->sha512 : it->second.file->sha1;
    if (!listed.empty() && listed != hex) return "digest mismatch: " + line;
    (hex.size() == 128 ? it->second.sha512 : it->second.sha1) = true;
  }
  for (const auto& [path, listed] : by_path) {
    if ((!listed.file->sha1.empty() && !listed.sha1) || (!listed.file->sha512.empty() && !listed.sha512))
      return "no digest computed for " + path;
  }
  return {};
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ProgramRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
    return run;
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.wall = seconds_since(start);
  run.cpu = cpu_seconds(usage);
  // A child ended by a signal has no exit status to read, so WIFEXITED comes first.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

ProgramRun run_curl(const std::vector<CurlFile>& files, const stdfs::path& root, bool checked, int parallel) {
  if (stdfs::exists(root)) {
    std::fprintf(stderr, "curl's folder %s is not fresh\n", root.c_str());
    return {};
  }
  stdfs::create_directories(root);
  const auto config = root / "curl.config";
  {
    // The inner scope closes the stream, so the config is flushed to disk before curl reads it.
    std::ofstream out(config);
    for (const auto& f : files)
      out << "url = " << config_text(f.url) << "\noutput = " << config_text((root / f.path).string()) << "\n";
  }
  const std::string curl =
      "curl --no-progress-meter --silent --show-error --fail --parallel --parallel-immediate "
      "--parallel-max " +
      std::to_string(parallel) + " --create-dirs --config " + shell_quote(config.string());
  const auto digests = root / "digests.txt";
  const bool sha512 =
      std::any_of(files.begin(), files.end(), [](const CurlFile& f) { return !f.sha512.empty(); });
  // OpenSSL's digests (SHA-1 with the processor's SHA instructions) are the fastest the machine has; 256
  // names a start keeps the tool's start-ups few while the last files wait little.
  const std::string hashers =
      sha512 ? "sh -c 'openssl dgst -sha1 -r \"$@\" && openssl dgst -sha512 -r \"$@\"' sh"
             : "openssl dgst -sha1 -r";
  const auto start = Clock::now();
  // pipefail lets a failed curl fail the run even when xargs succeeds. Splitting at newlines alone
  // keeps names with spaces whole, and 600 files start the hashers three times, with 256, 256 and
  // 88 names.
  ProgramRun run =
      checked ? run_program({"bash", "-c",
                             "set -o pipefail; " + curl + " --write-out '%{filename_effective}\\n' | " +
                                 "xargs -d '\\n' -n 256 " + hashers + " > " + shell_quote(digests.string())})
              : run_program({"bash", "-c", curl});
  if (!run.ok) std::fprintf(stderr, "curl%s failed\n", checked ? " with its digest checks" : "");
  if (run.ok && checked) {
    const std::string fault = digest_fault(files, root, digests);
    if (!fault.empty()) {
      std::fprintf(stderr, "curl's files fail their check: %s\n", fault.c_str());
      run.ok = false;
    }
  }
  // Replaces the wall time of run_program so that digest_fault is counted too; cpu still covers
  // the child processes alone.
  run.wall = seconds_since(start);
  return run;
}

std::string files_fault(const std::vector<CurlFile>& files, const stdfs::path& root) {
  for (const auto& f : files) {
    const stdfs::path path = root / f.path;
    std::error_code ec;
    if (!stdfs::is_regular_file(path, ec)) return "missing: " + path.string();
    try {
      if (!f.sha1.empty() && hash_file_hex(HashAlgorithm::sha1, path) != f.sha1)
        return "digest mismatch: " + path.string();
      if (!f.sha512.empty() && hash_file_hex(HashAlgorithm::sha512, path) != f.sha512)
        return "digest mismatch: " + path.string();
    } catch (const stdfs::filesystem_error& e) {
      return "unreadable: " + path.string() + " (" + e.what() + ")";
    }
  }
  return {};
}

}  // namespace tolvar::bench
