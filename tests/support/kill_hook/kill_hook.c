// Loaded into a tolvar-devhost with LD_PRELOAD by the kill tests. TOLVAR_KILL_AFTER="<call>:<pattern>"
// makes the process kill itself with SIGKILL right after the first successful call of that kind whose path
// matches the fnmatch pattern: "rename" (the new name, of rename, renameat and renameat2), "unlink" (unlink,
// unlinkat, remove), "mkdir" (mkdir, mkdirat) or "create" (open and openat with O_CREAT). With
// TOLVAR_KILL_AT=<n> it is the n-th such call instead of the first. So a test stops a run exactly between
// two of its steps, as a kill -9 would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void after(const char* call, const char* path) {
  static long matched = 0;
  const char* spec = getenv("TOLVAR_KILL_AFTER");
  if (!spec || !path) return;
  const size_t n = strlen(call);
  if (strncmp(spec, call, n) != 0 || spec[n] != ':') return;
  if (fnmatch(spec + n + 1, path, 0) != 0) return;
  const char* at = getenv("TOLVAR_KILL_AT");
  const long wanted = at ? atol(at) : 1;
  if (__atomic_add_fetch(&matched, 1, __ATOMIC_SEQ_CST) >= wanted) kill(getpid(), SIGKILL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to) {
  const int r = REAL(rename)(from, to);
  if (r == 0) after("rename", to);
  return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const int r = REAL(renameat)(from_dir, from, to_dir, to);
  if (r == 0) after("rename", to);
  return r;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  const int r = REAL(renameat2)(from_dir, from, to_dir, to, flags);
  if (r == 0) after("rename", to);
  return r;
}

int unlink(const char* path) {
  const int r = REAL(unlink)(path);
  if (r == 0) after("unlink", path);
  return r;
}

int unlinkat(int dir, const char* path, int flags) {
  const int r = REAL(unlinkat)(dir, path, flags);
  if (r == 0) after("unlink", path);
  return r;
}

int remove(const char* path) {
  const int r = REAL(remove)(path);
  if (r == 0) after("unlink", path);
  return r;
}

int mkdir(const char* path, mode_t mode) {
  const int r = REAL(mkdir)(path, mode);
  if (r == 0) after("mkdir", path);
  return r;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  const int r = REAL(mkdirat)(dir, path, mode);
  if (r == 0) after("mkdir", path);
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
  if (r >= 0 && (flags & O_CREAT)) after("create", path);
  return r;
}
