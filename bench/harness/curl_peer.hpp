// The download peers of the install, download and modpack benches: curl --parallel over a list of files into
// a tree of folders, alone (the limit that checks nothing) or with every file's listed digests checked as
// curl finishes it (the floor that does our work), and a program run timed with its processor time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::bench {

// A program's run: wall and processor seconds (user + system, its waited-for children included) and
// whether it exited with 0.
struct ProgramRun {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// Runs `args` (looked up on PATH) to its end, its standard output to /dev/null; standard error stays ours.
ProgramRun run_program(const std::vector<std::string>& args);

// A file for curl: its address, where it goes below the side's folder, and the digests it must have (lower
// case hex; empty: not listed).
struct CurlFile {
  std::string url;
  std::filesystem::path path;
  std::string sha1;
  std::string sha512;
};

// `curl --parallel --parallel-immediate --parallel-max <parallel> --create-dirs` of `files` into `root`
// (new connections at once, as ours opens them, rather than waiting to multiplex), which must not exist yet
// (it is made, and curl's config written into it, before the clock starts).
//   checked: curl names each file as it finishes (--write-out) through a pipe to `xargs openssl dgst
//   -sha1` (and -sha512 when a file lists one), and every listed digest is compared with the computed one,
//   all inside the time; a missing or different digest makes the run fail. unchecked: curl alone.
// `ok` is false, with a line on standard error, when curl or a check failed.
ProgramRun run_curl(const std::vector<CurlFile>& files, const std::filesystem::path& root, bool checked,
                    int parallel = 48);

// Whether a side wrote `files` below `root`, each whole: reads every file back and compares its listed
// digests (untimed, after the side's run). Answers the first fault ("missing: <path>", "digest mismatch:
// <path>"), or an empty text when every file is there with every listed digest.
std::string files_fault(const std::vector<CurlFile>& files, const std::filesystem::path& root);

}  // namespace tolvar::bench
