// A full disk without privileges: a small tmpfs mounted in a child process's own user and mount namespaces,
// seen by nothing outside that child. For tests of what a write does when the disk fills up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace tolvar::test {

// Forks a child that mounts a tmpfs of `bytes` at the existing folder `mount_point`, runs `work` there and
// exits with its answer (0 for a pass; the work prints what it saw). Answers that exit code, or nothing when
// this machine allows no such namespace (skip the test then). `work` runs in a single-threaded child: no
// GoogleTest assertions, and nothing that waits on another thread of the test process.
std::optional<int> on_full_disk(const std::filesystem::path& mount_point, std::size_t bytes,
                                const std::function<int()>& work);

}  // namespace tolvar::test
