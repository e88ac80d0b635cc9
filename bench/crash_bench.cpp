// Crash matcher figures. (1) match_crash_patterns over a 2 MiB real-format game log joined with a crash
// report and a JVM error log, against one GNU grep -P pass over the same text with the same 15 patterns and
// the 13 fixed texts as one pattern, its process start taken off (target: within 3x); every run checked (our
// findings, grep's count of matching lines against a line-by-line search). (2) Adversarial inputs, each timed
// at its size and doubled (target: at most 3x the time for twice the text, with the same findings): 2 MiB
// without ':' '[' ']' ending in a failure phrase, and a 1 MiB line of `'a' (b) `. Prints the figures and
// whether each target is met; judges no figure, exits 1 when a side's result is wrong.
// Usage: bench_crash [--runs N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/bench_harness.hpp"
#include "services/crash/crash_patterns.hpp"
#include "services/crash/crash_regex.hpp"

namespace {

using namespace tolvar;
using bench::median_of;
namespace stdfs = std::filesystem;

// `head`, then `count` lines made by `line`.
std::string with_lines(std::string head, int count, const std::function<std::string(int)>& line) {
  for (int i = 0; i < count; ++i) head += line(i);
  return head;
}

const std::vector<std::string> kFixedTexts{
    "cannot be cast to class java.net.URLClassLoader",
    "java.lang.OutOfMemoryError",
    "There is insufficient memory for the Java Runtime Environment to continue",
    "Could not reserve enough space for",
    "Invalid maximum heap size",
    "Pixel format not accelerated",
    "The driver does not appear to support OpenGL",
    "GLFW error 65542",
    "GLFW error 65543",
    "EXCEPTION_ACCESS_VIOLATION",
    "A fatal error has been detected by the Java Runtime",
    "Could not find or load main class",
    "ClassNotFoundException: net.minecraft.client.main.Main",
};

std::string game_log(std::size_t bytes) {
  const std::vector<std::string> lines{
      "[12:00:01] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.14.22",
      "[12:00:02] [main/INFO]: Loading 112 mods:",
      "\t- fabric-api 0.86.1+1.20.1",
      "\t- sodium 0.5.3+mc1.20.1",
      "[12:00:03] [main/WARN]: Mod 'Iris' (iris) uses a deprecated entrypoint, consider updating",
      "[12:00:04] [Render thread/INFO]: Setting user: Player123",
      "[12:00:05] [Render thread/INFO]: Backend library: LWJGL version 3.3.1 SNAPSHOT",
      "[12:00:06] [Worker-Main-12/INFO]: Found non-pack entry 'minecraft:textures/x.png' (ignored)",
      "[12:00:07] [Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn.play",
      "[12:00:08] [Server thread/INFO]: Preparing spawn area: 84%",
      "[12:00:09] [Render thread/INFO]: [CHAT] <Steve> anyone up for a build at (120, 64, -30)?",
      "\tat net.minecraft.class_310.method_1514(class_310.java:881) ~[client-intermediary.jar:?]",
      "[12:00:10] [main/INFO]: Mod 'Foo Addon' (foo-addon) 1.0 loaded from mods/foo-addon-1.0.jar",
  };
  std::string out;
  std::size_t i = 0;
  while (out.size() < bytes) out += lines[i++ % lines.size()] + "\n";
  out +=
      "[12:01:00] [main/ERROR]: Incompatible mods found!\nMore details:\n"
      "\t - Mod 'Foo Addon' (foo-addon) 1.0 requires version 2.0 or later of mod 'Foo' (foo), which is "
      "missing!\n";
  return out;
}

std::string crash_report() {
  return with_lines(
             "---- Minecraft Crash Report ----\n// Who set us up the TNT?\n\nTime: 2024-05-01 12:01:00\n"
             "Description: Initializing game\n\njava.lang.RuntimeException: Could not execute entrypoint "
             "stage 'main' due to errors, provided by 'foo-addon'\n",
             400,
             [](int i) {
               return "\tat net.fabricmc.loader.impl.Frame" + std::to_string(i) + "(Frame.java:42)\n";
             }) +
         "\n-- Head --\nThread: Render thread\nSuspected Mods: \n\tFoo Addon (foo-addon), Version: 1.0\n\n";
}

std::string jvm_error_log() {
  return with_lines(
      "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n#  "
      "EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffb, pid=4242, tid=5000\n# Problematic frame:\n"
      "# C  [nvoglv64.dll+0xd3b6f0]\n",
      3000, [](int i) {
        return "0x000001a2b3c4d5e" + std::to_string(i % 10) + " JavaThread \"Worker\" [_thread_blocked]\n";
      });
}

// Every pattern of the matcher and every fixed text as one Perl pattern (the texts quoted), for one grep
// pass over a text.
std::string every_pattern() {
  std::string pattern;
  for (std::size_t p = 0; p < static_cast<std::size_t>(crash::Pattern::crash_report_path); ++p)
    pattern += (pattern.empty() ? "(?:" : "|(?:") +
               std::string(crash::pattern_text(static_cast<crash::Pattern>(p))) + ")";
  for (const auto& text : kFixedTexts) pattern += "|\\Q" + text + "\\E";
  return pattern;
}

// How many lines of `text` a line-by-line search of every pattern and fixed text matches: what grep -c of
// every_pattern() must count.
std::size_t matching_lines(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    bool hit = std::any_of(kFixedTexts.begin(), kFixedTexts.end(),
                           [&](const std::string& fixed) { return line.find(fixed) != line.npos; });
    for (std::size_t p = 0; !hit && p < static_cast<std::size_t>(crash::Pattern::crash_report_path); ++p)
      hit = crash::regex_search(static_cast<crash::Pattern>(p), line).has_value();
    count += hit;
    at = end + 1;
  }
  return count;
}

// One grep pass with every pattern over `file`, counting the matching lines into `out` (with its output at
// /dev/null GNU grep would stop at the first match, reading less than ours does); answers the count.
std::size_t grep_once(const std::string& pattern, const std::string& file, const std::string& out) {
  const std::string command = "LC_ALL=C.UTF-8 grep -P -c -e " + bench::shell_quote(pattern) + " " +
                              bench::shell_quote(file) + " >" + bench::shell_quote(out);
  const int rc = bench::run_command(command);
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) throw bench::SideFailed("grep failed: " + command);
  std::ifstream in(out);
  std::size_t count = 0;
  if (!(in >> count)) throw bench::SideFailed("grep wrote no count: " + command);
  return count;
}

// The kinds of the findings with their mod ids and GPU vendor (a display name may span the whole input).
std::vector<std::string> shape(const std::vector<crash::CrashFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    std::string item = std::to_string(f.index());
    if (const auto* failed = std::get_if<crash::ModFailed>(&f)) item += " " + failed->mod.id;
    if (const auto* missing = std::get_if<crash::MissingDependency>(&f)) item += " " + missing->missing.id;
    if (const auto* gpu = std::get_if<crash::GpuDriverCrash>(&f))
      item += gpu->vendor ? " vendor " + std::to_string(static_cast<int>(*gpu->vendor)) : " no vendor";
    out.push_back(item);
  }
  return out;
}

bool linear(const char* name, const std::string& text, const std::string& doubled, int runs) {
  std::vector<crash::CrashFinding> small_result;
  std::vector<crash::CrashFinding> big_result;
  const double small = median_of(runs, [&] { small_result = crash::match_crash_patterns(text); });
  const double big = median_of(runs, [&] { big_result = crash::match_crash_patterns(doubled); });
  const bool same = shape(small_result) == shape(big_result);
  const bool ok = big <= 3 * std::max(small, 1e-3) && same;
  std::printf("%-48s %8.2f ms  doubled %8.2f ms  findings %zu/%zu %s  %s\n", name, small * 1e3, big * 1e3,
              small_result.size(), big_result.size(), same ? "same" : "DIFFER", ok ? "ok" : "MISSED");
  return ok;
}

std::string without_delimiters(std::size_t bytes, const std::string& ending) {
  std::string out;
  const std::string words = "lorem ipsum (dolor) sit amet, consectetur adipiscing elit\n";
  while (out.size() < bytes) out += words;
  return out + ending;
}

std::string quoted_line(std::size_t bytes, const std::string& ending) {
  std::string out;
  while (out.size() < bytes) out += "'a' (b) ";
  return out + ending + "\n";
}

// The findings ours must make in the bench's text.
// The missing Foo of the game log, Foo Addon's failed entrypoint and the NVIDIA driver of the JVM error log.
const std::vector<std::string> kExpectedFindings{"4 foo", "9 foo-addon", "12 vendor 1"};

int run(int argc, char** argv) {
  bench::check_flags(argc, argv, {"--runs"}, {}, "bench_crash [--runs N]");
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 5));

  const std::string text = game_log(2 * 1024 * 1024) + "\n" + crash_report() + "\n" + jvm_error_log();
  const bench::ScratchDir scratch("crash_bench_");
  const std::string file = (scratch / "text.txt").string();
  std::ofstream(file, std::ios::binary) << text;

  // The order of the sides turns round by round; medians; every run's result checked. grep's figure is its
  // matching: the same pass over /dev/null (the process start and the pattern's compiling) is taken off.
  const std::string pattern = every_pattern();
  const std::string counts = (scratch / "count").string();
  const std::size_t lines = matching_lines(text);
  std::vector<crash::CrashFinding> findings;
  const auto times = bench::median_rounds(
      runs,
      {{"ours",
        [&](int) {
          const double seconds = bench::time_of([&] { findings = crash::match_crash_patterns(text); });
          if (const auto found = shape(findings); found != kExpectedFindings) {
            std::string listed;
            for (const auto& item : found) listed += " [" + item + "]";
            throw bench::SideFailed("match_crash_patterns found" + listed + ", not what the text holds");
          }
          return seconds;
        }},
       {"grep",
        [&](int) {
          std::size_t found = 0;
          const double seconds = bench::time_of([&] { found = grep_once(pattern, file, counts); });
          if (found != lines)
            throw bench::SideFailed("grep counted " + std::to_string(found) + " matching lines, not " +
                                    std::to_string(lines));
          return seconds;
        }},
       {"grep over /dev/null",
        [&](int) { return bench::time_of([&] { grep_once(pattern, "/dev/null", counts); }); }}},
      true);
  const double ours = times[0].median(), grep_total = times[1].median();
  const double grep = std::max(grep_total - times[2].median(), 1e-6);
  const bool fast = ours <= 3 * grep;
  std::printf(
      "match_crash_patterns over %.2f MiB: %.2f ms, %zu findings; one grep -P pass of the %zu patterns and "
      "texts: %.2f ms matching, %zu lines (%.2f ms with its process start)  %.2fx  %s (medians of %d "
      "rounds)\n",
      static_cast<double>(text.size()) / (1024 * 1024), ours * 1e3, findings.size(),
      static_cast<std::size_t>(crash::Pattern::crash_report_path) + kFixedTexts.size(), grep * 1e3, lines,
      grep_total * 1e3, ours / grep, fast ? "ok" : "MISSED (over 3x)", runs);

  const std::size_t mib = 1024 * 1024;
  for (const auto& ending : {std::string("Cool Mod (coolmod) has failed to load correctly"),
                             std::string("and then it has failed to load correctly")}) {
    linear(("no delimiters, ends: " + ending.substr(0, 24)).c_str(), without_delimiters(2 * mib, ending),
           without_delimiters(4 * mib, ending), runs);
  }
  for (const auto& ending : {std::string(), std::string("requires x of y, which is missing")}) {
    linear(("quoted line, ends: '" + ending.substr(0, 20) + "'").c_str(), quoted_line(mib, ending),
           quoted_line(2 * mib, ending), runs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::guard_main([&] { return run(argc, argv); });
}
