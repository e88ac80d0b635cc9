// A game log or crash report through the crash analysis: the pattern matcher, the report summary, the issue
// wording of every finding, and the log file read from a sandboxed game folder. Nothing throws; suspects
// are one to three distinct mods; a crash report the log names is read only from the game's crash-reports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "sandbox_files.hpp"
#include "services/content/fix_action.hpp"
#include "services/crash/crash_analysis.hpp"
#include "services/crash/crash_explanations.hpp"
#include "services/crash/crash_files.hpp"
#include "services/crash/crash_patterns.hpp"
#include "util/json.hpp"

namespace {

namespace crash = tolvar::crash;

void check_slugs(const crash::ModRef& mod) {
  const auto slugs = crash::mod_candidate_slugs(mod.id);
  if (slugs.empty() || slugs.size() > 2) __builtin_trap();
}

void check_finding(const crash::CrashFinding& finding) {
  if (const auto* s = std::get_if<crash::SuspectedMods>(&finding)) {
    if (s->mods.empty() || s->mods.size() > 3) __builtin_trap();
    for (std::size_t i = 0; i < s->mods.size(); ++i)
      for (std::size_t j = i + 1; j < s->mods.size(); ++j)
        if (s->mods[i].id == s->mods[j].id) __builtin_trap();
    for (const auto& mod : s->mods) check_slugs(mod);
  } else if (const auto* m = std::get_if<crash::MissingDependency>(&finding)) {
    check_slugs(m->missing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Sandbox sandbox;
  const auto game = sandbox.base() / "game";
  fuzz::put_file(game / "crash-reports" / "crash-2024-01-01_00.00.00-client.txt", "Description: kept\n");
  fuzz::put_file(game / "options.txt", "version:3465\n");
  fuzz::put_file(sandbox.base() / "outside.txt", "Description: outside\n");
  fuzz::put_file(game / "logs" / "latest.log", text);

  tolvar::instance::MinecraftInstance instance;
  instance.id = "fuzz";
  instance.name = "Fuzz";
  instance.minecraft_version = "1.20.1";
  instance.loader = tolvar::instance::LoaderKind::fabric;
  instance.game_dir = game.string();
  instance.memory_mb = 2048;
  crash::ModsContext context;
  context.jars.push_back({"sodium-0.5.8.jar", {"sodium"}});
  context.jars.push_back({"fabric-api-0.92.0.jar", {"fabric-api", "fabric"}});

  for (const auto& finding : crash::match_crash_patterns(text)) {
    check_finding(finding);
    if (auto issue = crash::describe_crash_finding(finding, instance, context, 8ull << 30))
      (void)tolvar::json::dump_compact(crash::serialize_crash_issue(*issue));
  }
  (void)crash::crash_summary(text);
  (void)crash::find_crash_report_path(text);

  const tolvar::launch::RunningGames games;
  const auto files = crash::find_crash_files(instance, games, std::nullopt);
  if (files.crash_report && !fuzz::really_inside(game / "crash-reports", files.crash_report->path))
    __builtin_trap();
  sandbox.check();
  return 0;
}
