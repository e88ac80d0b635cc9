// What the content commands share: the `source` argument and the provider it names.
#pragma once

#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "services/content/content_provider.hpp"
#include "services/content/content_types.hpp"

namespace tolvar {

// The argument `source`: exactly "modrinth" or "curseforge", else the call is rejected.
inline content::ContentSource read_source_arg(const Args& args) {
  return args.required_with("source", content::content_source_from_json);
}

// The provider of the application state for `source`.
const content::ContentProvider& content_provider_for(const AppState& state, content::ContentSource source);

}  // namespace tolvar
