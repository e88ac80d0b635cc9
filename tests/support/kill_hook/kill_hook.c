// Loaded into a tolvar-devhost with LD_PRELOAD by the kill tests. TOLVAR_KILL_AFTER="<call>:<pattern>"
// makes the process kill itself with SIGKILL right after the first successful call of that kind whose path
// matches the fnmatch pattern: "rename" (the new name, of rename, renameat and renameat2) or "unlink" (unlink,
// unlinkat, remove). So a test stops a run exactly between two of its steps, as a kill -9 would. With
// TOLVAR_KILL_AFTER_NTH=<n> set too, the kill comes after the n-th such call instead of the first, so a test
// can stop a run after each of its steps in turn.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void after(const char* call, const char* path) {
  static long seen = 0;
  const char* spec = getenv("TOLVAR_KILL_AFTER");
  if (!spec || !path) return;
  const size_t n = strlen(call);
  if (strncmp(spec, call, n) != 0 || spec[n] != ':') return;
  if (fnmatch(spec + n + 1, path, 0) != 0) return;
  const char* nth = getenv("TOLVAR_KILL_AFTER_NTH");
  const long wanted = nth ? strtol(nth, NULL, 10) : 1;
  if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) >= wanted) kill(getpid(), SIGKILL);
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
