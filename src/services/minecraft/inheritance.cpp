/*
 * Walks from a version file up through its ancestors, collecting one record per file, then merges
 * the records from the root down to the requested one. Both entry points share the check for
 * cycles and length and the final fold; they differ in where a file comes from and in whether a
 * fault throws or gives nothing. Each merge consumes its two inputs by move.
 */
#include "services/minecraft/inheritance.hpp"

#include <algorithm>
#include <vector>

#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"

namespace tolvar::minecraft {
namespace {

template <typename T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <typename T>
void take_if_present(std::optional<T>& into, std::optional<T>& child) {
  if (child) into = std::move(child);
}

// Describes why the chain stops, or nothing while it may go on to `parent`.
std::optional<std::string> chain_fault(const std::vector<std::string>& ids, const std::string& parent) {
  auto path = [&] {
    std::string text;
    for (const auto& id : ids) text += id + " -> ";
    return text + parent;
  };
  // Checked before the parent is read, against the ids read so far, so a file "a" that names
  // itself is caught at once as "a -> a".
  if (std::find(ids.begin(), ids.end(), parent) != ids.end()) return "inheritsFrom cycle: " + path();
  // ids holds the files already read: with 16 of them, a seventeenth is refused.
  if (ids.size() >= kMaxInheritanceDepth) {
    return "inheritsFrom chain longer than " + std::to_string(kMaxInheritanceDepth) + " files: " + path();
  }
  return std::nullopt;
}

// The chain runs from the requested file to the root, so for [loader, game] the game record is the
// start and the loader is merged over it. Needs at least one record, which both callers have
// pushed by then.
VersionDetail fold(std::vector<VersionDetail>& chain) {
  VersionDetail merged = std::move(chain.back());
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
    merged = merge_parent_version(std::move(merged), std::move(*it));
  return merged;
}

}  // namespace

VersionDetail merge_parent_version(VersionDetail parent, VersionDetail child) {
  VersionDetail out = std::move(parent);
  out.id = std::move(child.id);
  if (!child.main_class.empty()) out.main_class = std::move(child.main_class);
  // When only one side has arguments, that side's are kept whole; when both have them, the child's
  // are added behind the parent's.
  if (child.arguments) {
    if (out.arguments) {
      append(out.arguments->game, std::move(child.arguments->game));
      append(out.arguments->jvm, std::move(child.arguments->jvm));
    } else {
      out.arguments = std::move(child.arguments);
    }
  }
  take_if_present(out.minecraft_arguments, child.minecraft_arguments);
  // The child's libraries come first: a loader's newer copy of a library wins over its parent's on the class
  // path.
  append(child.libraries, std::move(out.libraries));
  out.libraries = std::move(child.libraries);
  take_if_present(out.downloads, child.downloads);
  take_if_present(out.asset_index, child.asset_index);
  take_if_present(out.assets, child.assets);
  take_if_present(out.java_version, child.java_version);
  out.inherits_from.reset();
  take_if_present(out.type, child.type);
  take_if_present(out.logging_client, child.logging_client);
  return out;
}

VersionDetail resolve_version_chain(const MojangMetaService& service, std::string_view id) {
  std::vector<std::string> ids{std::string(id)};
  std::vector<VersionDetail> chain;
  for (;;) {
    chain.push_back(ensure_version_json(service, ids.back()));
    if (!chain.back().inherits_from) break;
    const std::string parent = *chain.back().inherits_from;
    if (auto fault = chain_fault(ids, parent))
      throw make_command_error(ErrorKind::parse, "Received unexpected data.", *fault);
    ids.push_back(parent);
  }
  return fold(chain);
}

std::optional<VersionDetail> load_local_version(const MojangMetaService& service, std::string_view id) {
  std::vector<std::string> ids{std::string(id)};
  std::vector<VersionDetail> chain;
  for (;;) {
    auto detail = read_version_json(service, ids.back());
    if (!detail) return std::nullopt;
    chain.push_back(std::move(*detail));
    if (!chain.back().inherits_from) break;
    const std::string parent = *chain.back().inherits_from;
    if (chain_fault(ids, parent)) return std::nullopt;
    ids.push_back(parent);
  }
  return fold(chain);
}

}  // namespace tolvar::minecraft
