// What the content commands share: the `source` argument and the provider it names.
#pragma once

#include "commands/args.hpp"
#include "commands/command_context.hpp"
#include "services/content/content_provider.hpp"
#include "services/content/content_types.hpp"

namespace tolvar {

// The argument `source`: exactly "modrinth" or "curseforge", else the call is rejected.
inline content::ContentSource read_source_arg(const Args& args) {
  return args.required_with("source", content::content_source_from_json);
}

// The provider of the run for `source`.
const content::ContentProvider& content_provider_for(const CommandContext& ctx,
                                                     content::ContentSource source);

}  // namespace tolvar
