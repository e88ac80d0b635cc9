/*
 * Keeps the pattern texts in one array indexed by Pattern, compiles all of them with PCRE2 on the
 * first search and then runs single searches against them. A search picks its compiled code from
 * the shared table, borrows the calling thread's match data and JIT stack, and turns the resulting
 * offsets into views of the subject. Those views point into the caller's text, so that text must
 * outlive the RegexMatch. A pattern that doesn't compile ends the process, so no search meets an
 * empty table entry.
 */
#include "services/crash/crash_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace tolvar::crash {
namespace {

// Adds two groups, the name and then the id, so each use shifts the numbers of the groups after it
// by two.
#define QUOTED_MOD R"('(.+?)' \(([\w.\-]+)\))"
#define MISSING_MOD                                                           \
  R"((?:Mod )?)" QUOTED_MOD R"( \S+ requires .*? of (?:mod )?(?:)" QUOTED_MOD \
  R"(|([\w.\-]+)), which is missing)"
// The range text is group 3 here, so the second mod is groups 4 and 5 and a bare id is group 6,
// each one higher than in MISSING_MOD.
#define WRONG_VERSION                                                           \
  R"((?:Mod )?)" QUOTED_MOD R"( \S+ requires (.*?) of (?:mod )?(?:)" QUOTED_MOD \
  R"(|([\w.\-]+)), but only the wrong version)"
#define INCOMPATIBLE_MOD \
  R"((?:Mod )?)" QUOTED_MOD R"( \S+ is incompatible with .*? of (?:mod )?(?:)" QUOTED_MOD R"(|([\w.\-]+)))"
#define LOAD_FAILURE_TAIL \
  R"( \(([\w.\-]+)\) (?:has failed to load correctly|encountered an error during the \w+ event phase))"

// The entries must stand in the order of Pattern, since lookups index by the enum value; two
// swapped entries would still compile and search for the wrong thing. Neighbouring literals
// without a comma join into one pattern.
constexpr std::array<std::string_view, static_cast<std::size_t>(Pattern::count_)> kTexts{
    MISSING_MOD,
    R"(Could not find required mod: ([\w.\-]+) requires \{([\w.\-]+) @)",
    WRONG_VERSION,
    R"(Mod ID: '([\w.\-]+)', Requested by: '([\w.\-]+)', Expected range: '[^']*', Actual version: '([^']+)')",
    INCOMPATIBLE_MOD,
    R"(Mod ID: '([\w.\-]+)' from mod files: (.+))",
    R"(class file version (\d+)(?:\.\d+)?\), this version of the Java Runtime only recognizes class file versions up to (\d+))",
    R"((?:Mixin apply for mod ([\w.\-]+) failed|from mod ([\w.\-]+) failed injection check|Critical injection failure.*?from mod ([\w.\-]+)))",
    R"(Could not execute entrypoint stage '\w+' due to errors, provided by '([\w.\-]+)')",
    R"((?:^|\s)([^\s:\]\[][^:\]\[\r\n]*?))" LOAD_FAILURE_TAIL,
    R"((?i)\b(?:(atio6axx|atioglxx|atig6pxx|amdxc64|nvoglv64|nvoglv32|ig\d+icd\d+|igxelpicd64)\.dll)"
    R"(|(libnvidia-(?:glcore|eglcore|glsi|tls)|libGLX_nvidia|radeonsi_dri|amdgpu_dri|libdrm_amdgpu|iris_dri|i965_dri)"
    R"(|crocus_dri)\.so|(libgallium(?:-[\w.~+\-]*?|_dri))\.so))",
    R"((?i)(?:zip END header not found|error in opening zip file|Invalid or corrupt jarfile|java\.util\.zip\.ZipException|invalid (?:LOC|CEN) header)[^\n]*)",
    R"(([^\s\\/'"]+\.jar)\b)",
    R"(([^,\t\n(]+?) \(([\w.\-]+)\))",
    R"(\b(\d{1,2})\b)",
    R"(Crash report saved to:?\s*(?:#@!@#\s*)?(.+?\.txt))",
    R"(\G)" MISSING_MOD,
    R"(\G)" WRONG_VERSION,
    R"(\G)" INCOMPATIBLE_MOD,
    LOAD_FAILURE_TAIL,
};

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

struct Table {
  std::array<Code, static_cast<std::size_t>(Pattern::count_)> codes;
};

[[noreturn]] void invalid_pattern() {
  std::fputs("valid crash pattern\n", stderr);
  std::abort();
}

const Table& table() {
  static const Table built = [] {
    Table t;
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) invalid_pattern();
    // With only a line feed as newline, a dot also matches "\r", so a group ending in .+ can carry
    // one from a CRLF line.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      // PCRE2_MATCH_INVALID_UTF lets a log with broken UTF-8 be searched around the bad bytes
      // instead of failing the match.
      Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kTexts[i].data()), kTexts[i].size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                              context.get()));
      if (!code) invalid_pattern();
      // Without JIT (an unsupported machine) the interpreter gives the same matches.
      pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
      t.codes[i] = std::move(code);
    }
    return t;
  }();
  return built;
}

// Match data and a JIT stack for this thread, shared by every pattern (results are copied out at once).
struct ThreadScratch {
  // 16 pairs hold the whole match and 15 groups, more than any pattern above has.
  pcre2_match_data* data = pcre2_match_data_create(16, nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  ThreadScratch() {
    if (!data || !context) invalid_pattern();
    // Without its own stack, matching falls back to PCRE2's default JIT stack, so a failed
    // allocation is tolerated here.
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadScratch() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(data);
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
};

ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  return s;
}

}  // namespace

std::string_view pattern_text(Pattern pattern) {
  return kTexts[static_cast<std::size_t>(pattern)];
}

std::optional<RegexMatch> regex_search(Pattern pattern, std::string_view subject, std::size_t offset) {
  if (offset > subject.size()) return std::nullopt;
  const pcre2_code* code = table().codes[static_cast<std::size_t>(pattern)].get();
  auto& s = scratch();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                             s.data, s.context);
  if (rc <= 0) return std::nullopt;  // no match, or a matching limit (counts as none)
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  RegexMatch m;
  m.start = ov[0];
  m.end = ov[1];
  // rc is one more than the highest group that matched. For MISSING_MOD, a quoted second mod gives
  // rc 5 and leaves group 5 absent, while a bare id gives rc 6 with groups 3 and 4 unset.
  for (int i = 0; i < rc && i < static_cast<int>(m.groups.size()); ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
  }
  return m;
}

}  // namespace tolvar::crash
