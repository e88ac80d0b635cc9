// The strict reader of a FixAction sent back by the pages: the internally tagged object form (the tag may
// stand anywhere) or the array form (tag, then the fields in order). Errors read like the writer's peers.
#include <array>
#include <string>
#include <string_view>

#include "services/content/fix_action.hpp"

namespace tolvar::content {
namespace {

constexpr std::array<std::string_view, 6> kTags{"set_memory", "install_mod", "disable_mod",
                                                "use_java",   "repair",      "open_url"};

struct Variant {
  std::string_view expecting;                // the expectation named in type and length errors
  std::array<std::string_view, 3> fields{};  // in writing order
  std::size_t field_count = 0;
};

constexpr std::array<Variant, 6> kVariants{{
    {"struct variant FixAction::SetMemory", {"mb"}, 1},
    {"struct variant FixAction::InstallMod", {"source", "project_id", "name"}, 3},
    {"struct variant FixAction::DisableMod", {"file_name", "name"}, 2},
    {"struct variant FixAction::UseJava", {"major"}, 1},
    {"unit variant FixAction::Repair", {}, 0},
    {"struct variant FixAction::OpenUrl", {"url"}, 1},
}};

// The field values of one variant in table order, whichever form they came in.
FixAction build(std::size_t tag, const std::array<const Json*, 3>& v) {
  switch (tag) {
    case 0:
      return SetMemoryFix{json::as_u32(*v[0])};
    case 1: {
      const auto source = static_cast<ContentSource>(json::read_word(*v[0], kContentSourceWords));
      return InstallModFix{source, json::as_string(*v[1]), json::as_string(*v[2])};
    }
    case 2:
      return DisableModFix{json::as_string(*v[0]), json::as_string(*v[1])};
    case 3:
      return UseJavaFix{json::as_u32(*v[0])};
    case 4:
      return RepairFix{};
    default:
      return OpenUrlFix{json::as_string(*v[0])};
  }
}

std::size_t read_tag(const Json& tag) {
  if (!tag.is_string())
    throw JsonError("invalid type: " + json::describe_type(tag) + ", expected variant identifier");
  return json::word_index(tag.get_ref<const std::string&>(), kTags);
}

FixAction read_object(const Json& value) {
  const auto type = value.find("type");
  if (type == value.end()) throw JsonError::missing_field("type");
  const std::size_t tag = read_tag(*type);
  const Variant& variant = kVariants[tag];
  std::array<const Json*, 3> fields{};
  for (std::size_t i = 0; i < variant.field_count; ++i) {
    const auto it = value.find(variant.fields[i]);
    if (it == value.end()) throw JsonError::missing_field(variant.fields[i]);
    fields[i] = &*it;
  }
  return build(tag, fields);
}

FixAction read_array(const Json& value) {
  if (value.empty()) throw JsonError::missing_field("type");
  const std::size_t tag = read_tag(value[0]);
  const Variant& variant = kVariants[tag];
  const std::size_t given = value.size() - 1;
  if (given != variant.field_count)
    throw JsonError("invalid length " + std::to_string(given) + ", expected " +
                    std::string(variant.expecting));
  std::array<const Json*, 3> fields{};
  for (std::size_t i = 0; i < variant.field_count; ++i) fields[i] = &value[i + 1];
  return build(tag, fields);
}

}  // namespace

FixAction read_fix_action(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  throw JsonError("invalid type: " + json::describe_type(value) +
                  ", expected internally tagged enum FixAction");
}

}  // namespace tolvar::content
