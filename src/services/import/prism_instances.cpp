/*
 * Finds instances below <root>/instances and reads their versions, names and Java settings.
 * discover_prism_instances takes each folder through parse_mmc_pack and mmc_pack_versions, picks
 * the game folder, checks where links lead and then looks up the name; a folder that fails a step
 * is left out and the walk goes on. read_instance_cfg_java is not part of the scan: the import
 * calls it later with the record's root path. The instance.cfg helpers search the text again for
 * each key and keep no parsed state.
 */
#include "services/import/prism_instances.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "services/import/folder_facts.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;
using instance::LoaderKind;

namespace {

// A missing key gives an empty string, so it looks the same as an empty value to
// mmc_pack_versions. A present value still goes through the strict conversion.
std::string optional_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : json::as_string(*it);
}

// None marks a component that is not a loader, which mmc_pack_versions then ignores.
std::optional<LoaderKind> loader_of_uid(std::string_view uid) {
  if (uid == "net.minecraftforge") return LoaderKind::forge;
  if (uid == "net.neoforged") return LoaderKind::neoforge;
  if (uid == "net.fabricmc.fabric-loader") return LoaderKind::fabric;
  if (uid == "org.quiltmc.quilt-loader") return LoaderKind::quilt;
  return std::nullopt;
}

}  // namespace

MmcPack parse_mmc_pack(std::string_view bytes) {
  Json doc = json::parse_strict(bytes);
  json::expect_object(doc);
  MmcPack pack;
  auto components = doc.find("components");
  // A pack without components is not an error here; it yields no game version, and the scan skips
  // the folder for that reason.
  if (components == doc.end()) return pack;
  json::expect_array(*components);
  for (const Json& c : *components) {
    json::expect_object(c);
    MmcComponent component;
    // One malformed component makes the whole pack fail, as the exception leaves the loop.
    component.uid = json::as_string(json::require(c, "uid"));
    component.version = optional_text(c, "version");
    component.cached_version = optional_text(c, "cachedVersion");
    pack.components.push_back(std::move(component));
  }
  return pack;
}

MmcPackVersions mmc_pack_versions(const MmcPack& pack) {
  MmcPackVersions out;
  for (const MmcComponent& c : pack.components) {
    // The cached version only fills in for an empty one: version "" with cachedVersion "1.20.1"
    // gives "1.20.1".
    const std::string& version = c.version.empty() ? c.cached_version : c.version;
    if (c.uid == "net.minecraft") {
      out.minecraft_version = version;
    } else if (auto loader = loader_of_uid(c.uid)) {
      out.loader = *loader;
      out.loader_version = version;
    }
  }
  return out;
}

stdfs::path choose_mmc_game_dir(const stdfs::path& instance_dir) {
  const stdfs::path dotted = instance_dir / ".minecraft";
  const stdfs::path plain = instance_dir / "minecraft";
  // With neither folder present this still returns the plain path, so callers must check that it
  // exists.
  return is_folder(dotted) && !is_folder(plain) ? dotted : plain;
}

namespace {

// The trimmed value of the first `key` line of instance.cfg text.
std::optional<std::string> cfg_value(std::string_view text, std::string_view key) {
  // Cuts the text line by line, with or without a final newline. Lines without "=", such as
  // section headers, are skipped, and sections are not told apart. Only the first "=" splits a
  // line, so "JvmArgs=-Da=b" gives "-Da=b". Keys are compared case-sensitively.
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (utf8::trim(line.substr(0, eq)) != key) continue;
    return std::string(utf8::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

// A value in double quotes (how the file writes one holding a comma or a quote) without its quotes and
// backslash escapes.
std::string unquoted(const std::string& value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash is dropped and the next character is taken as it is, unless that is the closing
    // quote. The six characters "a\"b" written with their outer quotes become a"b.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

std::optional<std::string> read_cfg_text(const stdfs::path& instance_dir) {
  auto text = read_foreign_file(instance_dir / "instance.cfg", "instance.cfg");
  // One invalid byte rejects the whole file, so both the name and the Java settings are then
  // treated as missing.
  if (!text || utf8::lossy(*text) != *text) return std::nullopt;
  return text;
}

bool cfg_switch(std::string_view text, std::string_view key) {
  auto value = cfg_value(text, key);
  // The legacy key is asked only when the specific one is absent: OverrideJavaArgs=false wins over
  // OverrideJava=true.
  if (!value) value = cfg_value(text, "OverrideJava");
  return value && utf8::iequals_ascii(*value, "true");
}

std::optional<std::uint32_t> cfg_mib(std::string_view text, std::string_view key) {
  const auto value = cfg_value(text, key);
  if (!value) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value must be a number that fits 32 bits: "4096" is accepted, while "4096M", "-1"
  // and an empty value give none.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> read_instance_cfg_name(const stdfs::path& instance_dir) {
  auto text = read_cfg_text(instance_dir);
  if (!text) return std::nullopt;
  auto value = cfg_value(*text, "name");
  // An empty name counts as none, so that the scan falls back to the folder's name.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

MmcJavaSettings read_instance_cfg_java(const stdfs::path& instance_dir) {
  MmcJavaSettings out;
  auto text = read_cfg_text(instance_dir);
  if (!text) return out;
  if (cfg_switch(*text, "OverrideJavaArgs")) {
    const auto args = cfg_value(*text, "JvmArgs");
    // Tested after unquoting, so a value of just two quotes counts as blank.
    if (args && !unquoted(*args).empty()) out.java_args = unquoted(*args);
  }
  if (cfg_switch(*text, "OverrideJavaLocation")) {
    const auto path = cfg_value(*text, "JavaPath");
    if (path && !unquoted(*path).empty()) out.java_path = unquoted(*path);
  }
  // cfg_switch is not used here because the legacy OverrideJava does not cover memory.
  if (auto override_memory = cfg_value(*text, "OverrideMemory");
      override_memory && utf8::iequals_ascii(*override_memory, "true")) {
    const auto low = cfg_mib(*text, "MinMemAlloc");
    const auto high = cfg_mib(*text, "MaxMemAlloc");
    // A missing or unreadable side counts as 0: 512 and 4096 give 4096, and 2048 alone gives 2048.
    // The range is checked later, in apply_mmc_java.
    if (low || high) out.memory_mb = std::max(low.value_or(0), high.value_or(0));
  }
  return out;
}

std::vector<DiscoveredInstance> discover_prism_instances(const stdfs::path& root) {
  std::vector<DiscoveredInstance> out;
  std::error_code ec;
  stdfs::directory_iterator it(root / "instances", ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    // A listing error ends the walk but keeps the instances found so far.
    if (ec) break;
    const stdfs::path folder = it->path();
    if (!is_folder(folder)) continue;
    auto bytes = read_foreign_file(folder / "mmc-pack.json", "mmc-pack.json");
    if (!bytes) continue;
    MmcPackVersions versions;
    try {
      versions = mmc_pack_versions(parse_mmc_pack(*bytes));
    } catch (const JsonError& e) {
      log::debug("import", "mmc-pack.json passed over: " + e.describe_without_values());
      continue;
    }
    if (!versions.minecraft_version) continue;
    const stdfs::path game_dir = choose_mmc_game_dir(folder);
    if (!is_folder(game_dir)) continue;
    // Both are checked because either can be a link: the instance folder may lie inside the root
    // while the game folder in it leads elsewhere.
    if (!resolves_within(folder, root) || !resolves_within(game_dir, root)) {
      log::info("import", "an instance linked to a folder outside " + path_text(root) + " was passed over");
      continue;
    }
    std::string name = read_instance_cfg_name(folder).value_or(path_text(folder.filename()));
    // The last field is the instance folder, not the game folder, because the import looks for
    // instance.cfg there.
    out.push_back({DiscoveredInstanceSource::prismlauncher, std::move(name), *versions.minecraft_version,
                   versions.loader, versions.loader_version, path_text(game_dir), path_text(folder)});
  }
  return out;
}

}  // namespace tolvar::import
