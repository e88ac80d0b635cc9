// Crash matcher figures. (1) match_crash_patterns over a 2 MiB real-format game log joined with a crash
// report and a JVM error log, against GNU grep -P running the same 15 patterns and grep -F the 13 fixed texts
// over the same text, its process starts taken off (target: within 3x). (2) Adversarial inputs, each timed at
// its size and doubled (target: at most 3x the time for twice the text, with the same findings): 2 MiB
// without ':' '[' ']' ending in a failure phrase, and a 1 MiB line of `'a' (b) `. Prints the figures and
// whether each target is met; judges none. Usage: bench_crash [--runs N]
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

// The grep commands of the same patterns over `file`, each started as its own process, each count written to
// `out`: with its output at /dev/null GNU grep stops at the first match, reading less than ours does.
std::vector<std::string> grep_commands(const std::string& file, const std::string& out) {
  std::vector<std::string> commands;
  const std::string tail = " " + file + " >" + bench::shell_quote(out);
  for (std::size_t p = 0; p < static_cast<std::size_t>(crash::Pattern::crash_report_path); ++p) {
    const auto text = std::string(crash::pattern_text(static_cast<crash::Pattern>(p)));
    commands.push_back("LC_ALL=C.UTF-8 grep -P -c -e " + bench::shell_quote(text) + tail);
  }
  for (const auto& text : kFixedTexts)
    commands.push_back("LC_ALL=C.UTF-8 grep -F -c -e " + bench::shell_quote(text) + tail);
  return commands;
}

double run_all(const std::vector<std::string>& commands) {
  return bench::time_of([&] {
    for (const auto& command : commands) {
      const int rc = bench::run_command(command);
      if (rc != 0 && WEXITSTATUS(rc) > 1) std::fprintf(stderr, "grep failed: %s\n", command.c_str());
    }
  });
}

// The kinds and mod ids of the findings (a display name may span the whole input).
std::vector<std::string> shape(const std::vector<crash::CrashFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    std::string item = std::to_string(f.index());
    if (const auto* failed = std::get_if<crash::ModFailed>(&f)) item += " " + failed->mod.id;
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, bench::int_flag(argc, argv, "--runs", 5));

  const std::string text = game_log(2 * 1024 * 1024) + "\n" + crash_report() + "\n" + jvm_error_log();
  const stdfs::path file =
      stdfs::temp_directory_path() / ("crash_bench_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file, std::ios::binary) << text;

  // The order of the sides turns round by round; medians. grep's figure is its matching: the same commands
  // over /dev/null (the process starts alone) are taken off.
  const std::string counts = file.string() + ".count";
  const auto over_file = grep_commands(file.string(), counts);
  const auto over_nothing = grep_commands("/dev/null", counts);
  std::vector<crash::CrashFinding> findings;
  const auto times = bench::median_rounds(
      runs,
      {{"ours", [&](int) { return bench::time_of([&] { findings = crash::match_crash_patterns(text); }); }},
       {"grep", [&](int) { return run_all(over_file); }},
       {"grep over /dev/null", [&](int) { return run_all(over_nothing); }}},
      true);
  stdfs::remove(file);
  stdfs::remove(counts);
  const double ours = times[0].median(), grep_total = times[1].median();
  const double grep = std::max(grep_total - times[2].median(), 1e-6);
  const bool fast = ours <= 3 * grep;
  std::printf(
      "match_crash_patterns over %.2f MiB: %.2f ms, %zu findings; grep -P/-F matching: %.2f ms "
      "(%.2f ms with %zu process starts)  %.2fx  %s (medians of %d rounds)\n",
      static_cast<double>(text.size()) / (1024 * 1024), ours * 1e3, findings.size(), grep * 1e3,
      grep_total * 1e3, over_file.size(), ours / grep, fast ? "ok" : "MISSED (over 3x)", runs);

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
