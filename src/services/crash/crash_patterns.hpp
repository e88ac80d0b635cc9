// Recognising known crash causes in a game's log, crash report and JVM error log: the findings, the matcher
// and the small rules it shares with the crash analysis (platform ids, mod references, candidate slugs).
// Pure functions; the compiled patterns are shared by every thread and built once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvar::crash {

// A mod as a log line names it: the id trimmed, the name trimmed and absent when empty.
struct ModRef {
  std::string id;
  std::optional<std::string> name;
  bool operator==(const ModRef&) const = default;
};

enum class GpuVendor : std::uint8_t { amd, nvidia, intel };

struct OutOfMemory {
  bool operator==(const OutOfMemory&) const = default;
};
struct MemoryReservationFailed {
  bool operator==(const MemoryReservationFailed&) const = default;
};
struct NeedsJava {
  std::uint32_t major = 0;
  bool operator==(const NeedsJava&) const = default;
};
struct OldForgeNeedsJava8 {
  bool operator==(const OldForgeNeedsJava8&) const = default;
};
struct MissingDependency {
  std::optional<ModRef> required_by;
  ModRef missing;
  bool operator==(const MissingDependency&) const = default;
};
struct DependencyVersionMismatch {
  ModRef mod;
  ModRef dependency;
  bool operator==(const DependencyVersionMismatch&) const = default;
};
struct WrongMinecraftVersion {
  ModRef mod;
  bool operator==(const WrongMinecraftVersion&) const = default;
};
struct NeedsLoader {
  ModRef mod;
  std::string loader;  // "Forge", "NeoForge", "Fabric Loader" or "Quilt Loader"
  bool operator==(const NeedsLoader&) const = default;
};
struct IncompatibleMods {
  ModRef mod;
  ModRef other;
  bool operator==(const IncompatibleMods&) const = default;
};
struct ModFailed {
  ModRef mod;
  bool operator==(const ModFailed&) const = default;
};
struct DuplicateMod {
  std::string id;
  std::vector<std::string> files;
  bool operator==(const DuplicateMod&) const = default;
};
struct SuspectedMods {
  std::vector<ModRef> mods;  // 1 to 3, distinct by id
  bool operator==(const SuspectedMods&) const = default;
};
struct GpuDriverCrash {
  std::optional<GpuVendor> vendor;
  bool operator==(const GpuDriverCrash&) const = default;
};
struct CorruptFiles {
  std::optional<std::string> jar;
  bool operator==(const CorruptFiles&) const = default;
};

// The kinds in their fixed order; the index is the kind number.
using CrashFinding =
    std::variant<OutOfMemory, MemoryReservationFailed, NeedsJava, OldForgeNeedsJava8, MissingDependency,
                 DependencyVersionMismatch, WrongMinecraftVersion, NeedsLoader, IncompatibleMods, ModFailed,
                 DuplicateMod, SuspectedMods, GpuDriverCrash, CorruptFiles>;

// "fml", "java", "forge", "javafml", "neoforge", "minecraft", "fabricloader", "quilt_loader" in any ASCII
// case.
bool is_platform_mod_id(std::string_view id);
ModRef make_mod_ref(std::string_view id, std::string_view name);
// A requirement of `requiring` on `required` with the version range text: NeedsJava, NeedsLoader,
// WrongMinecraftVersion or DependencyVersionMismatch.
CrashFinding classify_version_requirement(const ModRef& requiring, const ModRef& required,
                                          std::string_view range);

// The findings of the text in step order, without duplicates. Never fails.
std::vector<CrashFinding> match_crash_patterns(std::string_view text);

// The project slugs to try for a mod id: the alias slug when the id has one, then the normal form; one or
// two entries.
std::vector<std::string> mod_candidate_slugs(std::string_view id);

// The path after the game's "Crash report saved to" line (first match, trimmed), or none.
std::optional<std::string> find_crash_report_path(std::string_view log);

}  // namespace tolvar::crash
