/*
 * Turns a mod id into the project slugs worth trying, by normalising it, looking for an exact
 * alias and then for a known prefix, and putting the alias ahead of the normal form.
 */
#include <array>
#include <utility>

#include "services/crash/crash_patterns.hpp"
#include "services/mods/jar_mod_ids.hpp"

namespace tolvar::crash {
namespace {

// Mod ids whose Modrinth project lives under another slug, in the order of testing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kLibrarySlugAliases{{
    {"owo", "owo-lib"},
    {"yacl3", "yacl"},
    {"fabric", "fabric-api"},
    {"bookshelf", "bookshelf-lib"},
    {"geckolib3", "geckolib"},
    {"puzzleslib", "puzzles-lib"},
    {"architectury", "architectury-api"},
    {"cloth-config2", "cloth-config"},
    {"kotlinforforge", "kotlin-for-forge"},
    {"resourcefullib", "resourceful-lib"},
    {"forgeconfigapiport", "forge-config-api-port"},
    {"yet-another-config-lib", "yacl"},
    {"yet-another-config-lib-v3", "yacl"},
}};

std::optional<std::string_view> alias_of(std::string_view normal) {
  for (const auto& [id, slug] : kLibrarySlugAliases) {
    if (normal == id) return slug;
  }
  if (normal.starts_with("cardinal-components")) return "cardinal-components-api";
  // Language adapters are kept out: "fabric-rendering-v1" maps to "fabric-api", while
  // "fabric-language-kotlin" gets no alias.
  if (normal.starts_with("fabric-") && !normal.starts_with("fabric-language-")) return "fabric-api";
  return std::nullopt;
}

}  // namespace

std::vector<std::string> mod_candidate_slugs(std::string_view id) {
  std::string normal = mods::normalize_mod_id(id);
  std::vector<std::string> out;
  if (auto slug = alias_of(normal)) out.emplace_back(*slug);
  // A normal form of "fabric-api" meets the prefix rule and is its own alias, so it's listed once.
  // The move is fine because normal isn't read afterwards.
  if (out.empty() || out.front() != normal) out.push_back(std::move(normal));
  return out;
}

}  // namespace tolvar::crash
