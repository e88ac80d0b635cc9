// Version inheritance: follows "inheritsFrom" links and folds the chain into one VersionDetail.
// Called by the installation, the launch, the loaders and the instance checks. Blocking; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "services/minecraft/manifest.hpp"
#include "services/minecraft/version_detail.hpp"

namespace tolvar::minecraft {

// Longest chain followed (the requested file included); longer chains and cycles are refused.
inline constexpr std::size_t kMaxInheritanceDepth = 16;

// The merged version of `id`, fetching missing files of the chain through ensure_version_json.
// Throws CommandError (that of ensure_version_json, or "Received unexpected data." for a cycle or a chain
// longer than kMaxInheritanceDepth).
VersionDetail resolve_version_chain(const MojangMetaService& service, std::string_view id);

// The merged version of `id` from stored files only; nothing when any file of the chain is missing or
// invalid, or the chain loops or is too long. Never touches the network.
std::optional<VersionDetail> load_local_version(const MojangMetaService& service, std::string_view id);

// The child completed by its (already merged) parent: libraries child first, argument lists parent first,
// single values from the child when present. The result has no "inheritsFrom".
VersionDetail merge_parent_version(VersionDetail parent, VersionDetail child);

}  // namespace tolvar::minecraft
