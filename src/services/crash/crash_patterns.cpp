/*
 * Reads a crash text and turns known messages into typed findings. match_crash_patterns runs a
 * fixed series of steps over the same text, and each adds to one shared Findings list that keeps
 * the order of discovery and drops repeats. Two steps also read that list: damaged_files looks for
 * an earlier Java finding, and suspects gives way to findings that already name a mod, so both
 * must run after the steps that make them. Many steps look for a fixed phrase before starting a
 * regular expression, which keeps long logs cheap. Version demands from different message styles
 * meet in classify_version_requirement.
 */
#include "services/crash/crash_patterns.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "services/crash/crash_regex.hpp"
#include "util/utf8.hpp"

namespace tolvar::crash {
namespace {

// Changes the letters A to Z only; bytes of other UTF-8 characters stay as they are and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Works on lengths, so the text needs no terminating zero and may hold zero bytes.
bool contains(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// The position returned counts from the start of the text, not from `from`. A start at or past the
// end finds nothing, which lets callers continue from the end of the last line without a check.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

ModRef bare(std::string_view id) {
  return ModRef{std::string(utf8::trim(id)), std::nullopt};
}

// The whole string has to be a number that fits 32 bits: "17" gives 17, while "", "17a" and
// "4294967296" give none.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The findings in the order they were made. A finding equal to an earlier one is dropped, so a
// message the log repeats many times is reported once, at its first place.
class Findings {
 public:
  void push(CrashFinding finding) {
    if (std::find(list_.begin(), list_.end(), finding) == list_.end()) list_.push_back(std::move(finding));
  }
  template <typename... Kinds>
  bool has_any() const {
    return std::any_of(list_.begin(), list_.end(),
                       [](const CrashFinding& f) { return (std::holds_alternative<Kinds>(f) || ...); });
  }
  bool has_mod_kind() const {
    // Goes by position in the CrashFinding variant: adding or moving an alternative there shifts
    // which kinds count, and with them when the suspects step is skipped.
    return std::any_of(list_.begin(), list_.end(),
                       [](const CrashFinding& f) { return f.index() >= 4 && f.index() <= 10; });
  }
  // Moves the list out, so it is the last call made on the object.
  std::vector<CrashFinding> take() { return std::move(list_); }

 private:
  std::vector<CrashFinding> list_;
};

template <typename F>
void for_each_match(Pattern pattern, std::string_view text, F&& on_match) {
  std::size_t offset = 0;
  while (auto m = regex_search(pattern, text, offset)) {
    on_match(*m);
    // An empty match must still move the search on, or the loop would find it again forever: an
    // empty match at 5 continues at 6.
    offset = m->end > m->start ? m->end : m->end + 1;
    // Never resume inside a character.
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
}

// Every match of a quoted-name pattern. Such a match lies on one line holding `phrase`, and when the first
// quote of a line starts no match no later quote can (the rest of the match does not depend on where the
// quoted name began), so each line is searched from its quotes only, anchored.
template <typename F>
void for_each_quoted_match(Pattern anchored, std::string_view phrase, std::string_view text, F&& on_match) {
  std::size_t at = find_from(text, phrase, 0);
  while (at != std::string_view::npos) {
    const std::size_t line_start =
        text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) line_end = text.size();
    // Cut only at the end, not at the start, so the positions in a match count from the start of
    // the whole text while the match still cannot run into the next line.
    const std::string_view line = text.substr(0, line_end);
    std::size_t offset = line_start;
    while (true) {
      const std::size_t quote = line.find('\'', offset);
      if (quote == std::string_view::npos) break;
      // "Mod " before the quote belongs to the match but changes none of its groups.
      auto m = regex_search(anchored, line, quote);
      if (!m) break;
      on_match(*m);
      // One line can hold several matches, so the search goes on at the first quote after this
      // one.
      offset = m->end;
    }
    // Continues after the line, so a line holding the phrase twice is not searched twice.
    at = find_from(text, phrase, line_end);
  }
}

// Every match of mod_load_failure_pattern. A match ends at a " (id) has failed ..." tail and its name runs
// back over characters other than ':', '[', ']' and line breaks, so each tail is searched for in the stretch
// between the last such character (or the previous match) and the tail's end. A stretch starts after a ':',
// '[' or ']', but at a line feed itself: the white space before a name at the start of a line is that line
// feed.
template <typename F>
void for_each_load_failure(std::string_view text, F&& on_match) {
  if (!contains(text, "has failed to load correctly") && !contains(text, "encountered an error during the "))
    return;
  std::size_t previous_end = 0;
  std::size_t scanned = 0;
  std::size_t stretch_start = 0;
  for_each_match(Pattern::mod_load_failure_tail, text, [&](const RegexMatch& tail) {
    // `scanned` carries over from one tail to the next, so each character is looked at once
    // however many tails there are. In "[main] Foo (foo) has failed to load correctly" the stretch
    // starts at 6, right after the ']'.
    for (; scanned < tail.start; ++scanned) {
      const char c = text[scanned];
      if (c == ':' || c == '[' || c == ']') stretch_start = scanned + 1;
      if (c == '\n') stretch_start = scanned;
    }
    // A tail that begins inside the previous match is already part of a finding.
    if (tail.start < previous_end) return;
    const std::size_t from = std::max(stretch_start, previous_end);
    // The text is cut at the tail's end, so the match cannot reach on to a later tail; its
    // positions still count from the start of the text.
    if (auto m = regex_search(Pattern::mod_load_failure, text.substr(0, tail.end), from)) {
      on_match(*m);
      previous_end = m->end;
    }
  });
}

// Two wordings of a missing dependency. In the first, groups 1 and 2 are the name and id of the
// mod that asks, and the missing one comes either as name and id (3 and 4) or as a bare id (5).
// The second gives bare ids only. A missing platform id, such as the loader or Java, makes no
// finding here.
void missing_mods(std::string_view text, Findings& out) {
  for_each_quoted_match(Pattern::missing_mod_at, ", which is missing", text, [&](const RegexMatch& m) {
    const ModRef requiring = make_mod_ref(*m.group(2), *m.group(1));
    ModRef missing;
    if (m.group(3) && m.group(4)) {
      missing = make_mod_ref(*m.group(4), *m.group(3));
    } else if (m.group(5)) {
      missing = bare(*m.group(5));
    } else {
      return;
    }
    if (is_platform_mod_id(missing.id)) return;
    out.push(MissingDependency{requiring, std::move(missing)});
  });
  if (!contains(text, "Could not find required mod: ")) return;
  for_each_match(Pattern::required_mod, text, [&](const RegexMatch& m) {
    if (is_platform_mod_id(*m.group(2))) return;
    out.push(MissingDependency{bare(*m.group(1)), bare(*m.group(2))});
  });
}

void version_requirements(std::string_view text, Findings& out) {
  for_each_quoted_match(Pattern::wrong_version_at, ", but only the wrong version", text,
                        [&](const RegexMatch& m) {
                          const ModRef requiring = make_mod_ref(*m.group(2), *m.group(1));
                          ModRef required;
                          if (m.group(4) && m.group(5)) {
                            required = make_mod_ref(*m.group(5), *m.group(4));
                          } else if (m.group(6)) {
                            required = bare(*m.group(6));
                          } else {
                            return;
                          }
                          out.push(classify_version_requirement(requiring, required, *m.group(3)));
                        });
  if (!contains(text, "Mod ID: '")) return;
  for_each_match(Pattern::forge_dependency, text, [&](const RegexMatch& m) {
    const ModRef required = bare(*m.group(1));
    const ModRef requiring = bare(*m.group(2));
    // An absent platform id goes to the other branch, since the cure is a loader, Java or game
    // version and not a mod. With the empty range passed there, an absent "java" becomes NeedsJava
    // 21.
    if (*m.group(3) == "[MISSING]" && !is_platform_mod_id(*m.group(1))) {
      out.push(MissingDependency{requiring, required});
    } else {
      out.push(classify_version_requirement(requiring, required, ""));
    }
  });
}

void incompatible_and_duplicates(std::string_view text, Findings& out) {
  for_each_quoted_match(
      Pattern::incompatible_mod_at, " is incompatible with ", text, [&](const RegexMatch& m) {
        ModRef other;
        if (m.group(3) && m.group(4)) {
          other = make_mod_ref(*m.group(4), *m.group(3));
        } else if (m.group(5)) {
          other = bare(*m.group(5));
        } else {
          return;
        }
        // Unlike a missing dependency, the other side may be a platform id here; it is kept as it
        // stands.
        out.push(IncompatibleMods{make_mod_ref(*m.group(2), *m.group(1)), std::move(other)});
      });
  if (!contains(text, "Mod ID: '")) return;
  for_each_match(Pattern::duplicate_mod, text, [&](const RegexMatch& m) {
    DuplicateMod finding{std::string(*m.group(1)), {}};
    std::string_view list = *m.group(2);
    // Splits the list at commas and strips the brackets around it: "[a.jar, b.jar]" gives "a.jar"
    // and "b.jar". Without a comma left, substr takes the whole rest and the loop ends after that
    // piece; empty pieces are dropped.
    while (true) {
      const std::size_t comma = list.find(',');
      std::string_view piece = utf8::trim(list.substr(0, comma));
      while (!piece.empty() && (piece.front() == '[' || piece.front() == ']')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == '[' || piece.back() == ']')) piece.remove_suffix(1);
      if (!piece.empty()) finding.files.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    out.push(std::move(finding));
  });
}

void java_and_memory(std::string_view text, Findings& out) {
  if (contains(text, "this version of the Java Runtime only recognizes")) {
    if (auto m = regex_search(Pattern::class_file_version, text)) {
      // The class file version is the Java version plus 44, so 65 means Java 21 and 61 means Java
      // 17. Numbers below 44 give 0, as the unsigned subtraction would otherwise wrap to a huge
      // version.
      if (auto number = parse_u32(*m->group(1))) out.push(NeedsJava{*number < 44 ? 0 : *number - 44});
    }
  }
  if (contains(text, "cannot be cast to class java.net.URLClassLoader")) out.push(OldForgeNeedsJava8{});
  if (contains(text, "java.lang.OutOfMemoryError")) out.push(OutOfMemory{});
  if (contains(text, "There is insufficient memory for the Java Runtime Environment to continue") ||
      contains(text, "Could not reserve enough space for") || contains(text, "Invalid maximum heap size"))
    out.push(MemoryReservationFailed{});
}

void mod_failures(std::string_view text, Findings& out) {
  if (contains(text, "from mod ") || contains(text, "Mixin apply for mod ")) {
    for_each_match(Pattern::mixin_failure, text, [&](const RegexMatch& m) {
      // The pattern's alternatives keep the mod id in different groups; the first one that is set
      // is taken, so a match gives one finding at most.
      for (std::size_t g : {1, 2, 3}) {
        if (m.group(g)) {
          out.push(ModFailed{bare(*m.group(g))});
          return;
        }
      }
    });
  }
  if (contains(text, "Could not execute entrypoint stage '")) {
    for_each_match(Pattern::entrypoint_failure, text,
                   [&](const RegexMatch& m) { out.push(ModFailed{bare(*m.group(1))}); });
  }
  for_each_load_failure(text, [&](const RegexMatch& m) {
    // A loader or the game itself failing to load is not the failure of a mod the user could turn
    // off.
    if (is_platform_mod_id(*m.group(2))) return;
    out.push(ModFailed{make_mod_ref(*m.group(2), *m.group(1))});
  });
}

// A JVM fatal-error file (hs_err_pid<pid>.log, not the header the game's console prints) names every loaded
// library, the graphics driver always among them, in its event log, memory maps and library list.
bool holds_fatal_error_file(std::string_view text) {
  return contains(text, "---------------  T H R E A D  ---------------") ||
         contains(text, "\nDynamic libraries:");
}

// The library of each native frame ("C  [lib+0x...]", the problematic frame's "# C  [...]" among them), in
// text order, each searched for a driver name; the first match.
std::optional<RegexMatch> driver_in_native_frames(std::string_view text) {
  // Traced on "# C  [nvoglv64.dll+0x1234]": the '#' goes, "C  [nvoglv64.dll+0x1234]" passes the
  // frame test, and "[nvoglv64.dll+0x1234" is searched. The blank required after the 'C' keeps out
  // lines that merely begin with a word such as "Current".
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utf8::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with('#')) line = utf8::trim(line.substr(1));
    if (line.size() < 2 || line[0] != 'C' || (line[1] != ' ' && line[1] != '\t')) continue;
    line = utf8::trim(line.substr(1));
    if (!line.starts_with('[')) continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    if (auto m = regex_search(Pattern::gpu_driver_library, line.substr(0, close))) return m;
  }
  return std::nullopt;
}

void graphics(std::string_view text, Findings& out) {
  std::optional<GpuVendor> vendor;
  bool driver_library = false;
  // In a fatal-error file a driver's name proves nothing unless it stands in a native frame; in
  // any other text the first mention counts.
  auto m = holds_fatal_error_file(text) ? driver_in_native_frames(text)
                                        : regex_search(Pattern::gpu_driver_library, text);
  if (m) {
    driver_library = true;
    // Mesa's libgallium holds the AMD and the Intel drivers alike: its name tells no vendor.
    if (!m->group(3)) {
      // Told apart by the start of the lower-cased name: "nvoglv64" is NVIDIA, "igxelpicd64" is
      // Intel. What is left counts as AMD, so a name from a further maker added to the pattern
      // needs its own branch before the last one.
      const std::string name = ascii_lower(m->group(1) ? *m->group(1) : *m->group(2));
      if (name.starts_with("nv") || contains(name, "nvidia")) {
        vendor = GpuVendor::nvidia;
      } else if (name.starts_with("ig") || name.starts_with("iris") || name.starts_with("i965") ||
                 name.starts_with("crocus")) {
        vendor = GpuVendor::intel;
      } else {
        vendor = GpuVendor::amd;
      }
    }
  }
  const bool gl_failure = contains(text, "Pixel format not accelerated") ||
                          contains(text, "The driver does not appear to support OpenGL") ||
                          contains(text, "GLFW error 65542") || contains(text, "GLFW error 65543");
  const bool jvm_crash = contains(text, "EXCEPTION_ACCESS_VIOLATION") ||
                         contains(text, "A fatal error has been detected by the Java Runtime");
  // An OpenGL failure is enough by itself, and the vendor then stays unset if no driver is named.
  // A JVM crash needs a driver library as well, since it can have many other causes.
  if (gl_failure || (jvm_crash && driver_library)) out.push(GpuDriverCrash{vendor});
}

// The game's warning that a resource pack cannot be read quotes the pack's zip error: a damaged pack of the
// user's, not a damaged game file.
bool on_resource_pack_line(std::string_view text, std::size_t at) {
  // At position 0 there is nothing before the match, and `at - 1` would wrap to the largest value.
  // Only the part of the line before the match is looked at.
  const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return contains(text.substr(line_start, at - line_start), "Couldn't get pack info for");
}

void damaged_files(std::string_view text, Findings& out) {
  std::optional<RegexMatch> corrupt;
  for_each_match(Pattern::corrupt_jar, text, [&](const RegexMatch& m) {
    // for_each_match has no early stop, so later matches still arrive and are ignored once one is
    // kept.
    if (!corrupt && !on_resource_pack_line(text, m.start)) corrupt = m;
  });
  if (corrupt) {
    const std::string_view matched = text.substr(corrupt->start, corrupt->end - corrupt->start);
    std::optional<std::string> jar;
    // The jar's name is looked for inside the matched message only, so a jar mentioned elsewhere
    // in the log is not blamed. Without a name the finding is still made, with no jar.
    if (auto name = regex_search(Pattern::jar_name, matched)) jar = std::string(*name->group(1));
    out.push(CorruptFiles{std::move(jar)});
    return;
  }
  // A main class that a too-old Java refused to load is missing for that reason, not because files are
  // damaged.
  if (out.has_any<NeedsJava>() && contains(text, "this version of the Java Runtime only recognizes")) return;
  if (contains(text, "Could not find or load main class") ||
      contains(text, "ClassNotFoundException: net.minecraft.client.main.Main"))
    out.push(CorruptFiles{});
}

// Counts the bytes of leading white space; a blank line counts with its full length.
std::size_t indent_of(std::string_view line) {
  const std::string_view trimmed = utf8::trim(line);
  return trimmed.empty() ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
}

// The block after the first "Suspected Mods:" / "Suspected Mod:" line with its continuation lines: those
// indented deeper than the marker line (a report's system details indent the marker like its neighbours).
// "Unknown" and "NONE" after the marker name no suspects.
std::optional<std::string> suspects_block(std::string_view text) {
  std::optional<std::string> block;
  std::size_t marker_indent = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!block) {
      // Taken anew for each line until the marker is found, then kept as the measure for the lines
      // after it. With the marker at indent 4, lines at 8 are added and the next line at 4 ends
      // the block.
      marker_indent = indent_of(line);
      const std::string_view rest = line.substr(marker_indent);
      for (std::string_view prefix : {"Suspected Mods:", "Suspected Mod:"}) {
        if (rest.starts_with(prefix)) {
          const std::string value = ascii_lower(utf8::trim(rest.substr(prefix.size())));
          if (value == "unknown" || value == "none") return std::nullopt;
          // The block begins with what follows the marker on its own line, so suspects listed
          // there and those on deeper lines below are read by the same search.
          block = std::string(rest.substr(prefix.size()));
          break;
        }
      }
    } else {
      if (utf8::trim(line).empty() || indent_of(line) <= marker_indent) break;
      *block += '\n';
      *block += line;
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return block;
}

// A last resort: the report's own guess is used only when no step before has named a mod. At most
// three mods are kept, each id once and without platform ids; if none remain, there is no finding.
void suspects(std::string_view text, Findings& out) {
  if (out.has_mod_kind() || !contains(text, "Suspected Mod")) return;
  const auto block = suspects_block(text);
  if (!block) return;
  SuspectedMods finding;
  for_each_match(Pattern::name_id_pair, *block, [&](const RegexMatch& m) {
    if (finding.mods.size() >= 3) return;
    const std::string_view id = *m.group(2);
    if (is_platform_mod_id(id)) return;
    if (std::any_of(finding.mods.begin(), finding.mods.end(), [&](const ModRef& r) { return r.id == id; }))
      return;
    finding.mods.push_back(make_mod_ref(id, *m.group(1)));
  });
  if (!finding.mods.empty()) out.push(std::move(finding));
}

}  // namespace

// Compares the whole id without regard to ASCII case: "Forge" is a platform id, "forge_extras" is
// not.
bool is_platform_mod_id(std::string_view id) {
  static constexpr std::array<std::string_view, 8> kIds{
      "fml", "java", "forge", "javafml", "neoforge", "minecraft", "fabricloader", "quilt_loader"};
  const std::string lower = ascii_lower(id);
  return std::find(kIds.begin(), kIds.end(), lower) != kIds.end();
}

// A blank name is stored as no name, not as an empty one, so whoever shows the mod can tell that
// another name is needed.
ModRef make_mod_ref(std::string_view id, std::string_view name) {
  ModRef ref{std::string(utf8::trim(id)), std::nullopt};
  const std::string_view trimmed = utf8::trim(name);
  if (!trimmed.empty()) ref.name = std::string(trimmed);
  return ref;
}

// Decides what the user has to change when a requirement isn't met: Java, the loader, the game
// version or, for any other id, the required mod. For Java the first number of at least 8 in the
// range wins, so numbers 1 and 17 give 17; a range without one gives 21.
CrashFinding classify_version_requirement(const ModRef& requiring, const ModRef& required,
                                          std::string_view range) {
  const std::string id = ascii_lower(required.id);
  if (id == "java") {
    std::uint32_t major = 21;
    bool found = false;
    for_each_match(Pattern::java_number, range, [&](const RegexMatch& m) {
      if (found) return;
      if (auto n = parse_u32(*m.group(1)); n && *n >= 8) {
        major = *n;
        found = true;
      }
    });
    return NeedsJava{major};
  }
  if (id == "fml" || id == "forge" || id == "javafml") return NeedsLoader{requiring, "Forge"};
  if (id == "neoforge") return NeedsLoader{requiring, "NeoForge"};
  if (id == "fabricloader") return NeedsLoader{requiring, "Fabric Loader"};
  if (id == "quilt_loader") return NeedsLoader{requiring, "Quilt Loader"};
  if (id == "minecraft") return WrongMinecraftVersion{requiring};
  return DependencyVersionMismatch{requiring, required};
}

std::vector<CrashFinding> match_crash_patterns(std::string_view text) {
  Findings out;
  missing_mods(text, out);                 // steps 1, 2
  version_requirements(text, out);         // steps 3, 4
  incompatible_and_duplicates(text, out);  // steps 5, 6
  java_and_memory(text, out);              // steps 7 to 10
  mod_failures(text, out);                 // steps 11 to 13
  graphics(text, out);
  damaged_files(text, out);
  suspects(text, out);
  return out.take();
}

std::optional<std::string> find_crash_report_path(std::string_view log) {
  // The plain search spares the regular expression for logs of runs that wrote no report.
  if (!contains(log, "Crash report saved to")) return std::nullopt;
  auto m = regex_search(Pattern::crash_report_path, log);
  if (!m) return std::nullopt;
  // The path is handed over as the log has it, perhaps relative and perhaps empty after trimming;
  // the caller checks both.
  return std::string(utf8::trim(*m->group(1)));
}

}  // namespace tolvar::crash
