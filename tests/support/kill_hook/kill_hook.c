// Loaded into a tolvar-devhost with LD_PRELOAD by the kill tests. TOLVAR_KILL_AFTER="<call>:<pattern>"
// makes the process kill itself with SIGKILL right after the first successful call of that kind whose path
// matches the fnmatch pattern: "rename" (the new name, of rename, renameat and renameat2), "unlink" (unlink,
// unlinkat, remove), "mkdir" (mkdir, mkdirat) or "create" (open and openat with O_CREAT). So a test stops a run
// exactly between two of its steps, as a kill -9 would. With TOLVAR_KILL_AT=<n> it is the n-th such call
// instead of the first; with TOLVAR_KILL_FULL_PATHS=1 a name relative to a folder descriptor (unlinkat,
// renameat, mkdirat, openat, as std::filesystem::remove_all uses) is matched as the full path it names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long matched_calls;

static void after(const char* call, const char* path);

// `path` relative to the folder `dir` names, made whole when TOLVAR_KILL_FULL_PATHS asks for it.
static void after_at(const char* call, int dir, const char* path) {
  const char* full = getenv("TOLVAR_KILL_FULL_PATHS");
  if (!full || strcmp(full, "1") != 0 || !path || path[0] == '/' || dir == AT_FDCWD) {
    after(call, path);
    return;
  }
  char link[64];
  char folder[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t n = readlink(link, folder, sizeof folder - 1);
  if (n <= 0) {
    after(call, path);
    return;
  }
  folder[n] = '\0';
  char joined[2 * PATH_MAX + 2];
  snprintf(joined, sizeof joined, "%s/%s", folder, path);
  after(call, joined);
}

static void after(const char* call, const char* path) {
  const char* wanted_call = getenv("TOLVAR_KILL_AFTER");
  if (!wanted_call || !path) return;
  const size_t n = strlen(call);
  if (strncmp(wanted_call, call, n) != 0 || wanted_call[n] != ':') return;
  if (fnmatch(wanted_call + n + 1, path, 0) != 0) return;
  const char* at = getenv("TOLVAR_KILL_AT");
  const long wanted = at ? atol(at) : 1;
  if (__atomic_add_fetch(&matched_calls, 1, __ATOMIC_SEQ_CST) >= wanted) kill(getpid(), SIGKILL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to) {
  const int r = REAL(rename)(from, to);
  if (r == 0) after("rename", to);
  return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const int r = REAL(renameat)(from_dir, from, to_dir, to);
  if (r == 0) after_at("rename", to_dir, to);
  return r;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  const int r = REAL(renameat2)(from_dir, from, to_dir, to, flags);
  if (r == 0) after_at("rename", to_dir, to);
  return r;
}

int unlink(const char* path) {
  const int r = REAL(unlink)(path);
  if (r == 0) after("unlink", path);
  return r;
}

int unlinkat(int dir, const char* path, int flags) {
  const int r = REAL(unlinkat)(dir, path, flags);
  if (r == 0) after_at("unlink", dir, path);
  return r;
}

int mkdir(const char* path, mode_t mode) {
  const int r = REAL(mkdir)(path, mode);
  if (r == 0) after("mkdir", path);
  return r;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  const int r = REAL(mkdirat)(dir, path, mode);
  if (r == 0) after_at("mkdir", dir, path);
  return r;
}

int remove(const char* path) {
  const int r = REAL(remove)(path);
  if (r == 0) after("unlink", path);
  return r;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int r = REAL(open)(path, flags, mode);
  if (r >= 0 && (flags & O_CREAT)) after("create", path);
  return r;
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int r = REAL(openat)(dir, path, flags, mode);
  if (r >= 0 && (flags & O_CREAT)) after_at("create", dir, path);
  return r;
}
