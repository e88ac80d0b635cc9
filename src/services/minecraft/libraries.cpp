/*
 * Decides which libraries of a version count on a platform and turns each into a relative path, a
 * URL and an optional digest and size. The path comes from the record or is built from the Maven
 * coordinate, and either way it goes through contained_path before a ResolvedArtifact is made, so
 * callers can join it to the libraries folder. The installer queues these artifacts, while
 * library_paths and natives_paths derive their lists from the same resolvers, which keeps download
 * and later lookup in step.
 */
#include "services/minecraft/libraries.hpp"

#include <system_error>

namespace tolvar::minecraft {
namespace {

// A rule without an os part matches everywhere. Name and arch must both fit when both are given,
// and a missing one is no restriction.
bool rule_matches(const LibraryRule& rule, const OsIdentity& os) {
  if (!rule.os) return true;
  const auto& name = rule.os->name;
  const auto& arch = rule.os->arch;
  if (name && *name != os.name) return false;
  if (arch && *arch != os.arch && *arch != os.arch_bits) return false;
  return true;
}

// Writes the path with "/" separators; nothing when it is empty, rooted, has a drive or climbs with "..".
std::optional<std::string> contained_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Backslashes are turned first, so "a\..\b" is split like "a/../b" and refused too.
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  if (out.empty() || out.front() == '/') return std::nullopt;
  if (out.size() >= 2 && out[1] == ':') return std::nullopt;
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    std::string_view part(out.data() + start, end - start);
    // Only a whole part counts: "a/..b" passes, while "a/../b" is refused even though it would end
    // up inside the folder.
    if (part == "..") return std::nullopt;
    if (part.size() >= 2 && part[1] == ':') return std::nullopt;
    start = end + 1;
  }
  return out;
}

// The fields are views into the name given to split_coordinate, so that text must outlive the
// Coordinate.
struct Coordinate {
  std::string_view group, artifact, version, extension;
  std::optional<std::string_view> classifier;
};

std::optional<Coordinate> split_coordinate(std::string_view name) {
  constexpr auto npos = std::string_view::npos;
  const auto c1 = name.find(':');
  if (c1 == npos) return std::nullopt;
  const auto c2 = name.find(':', c1 + 1);
  if (c2 == npos) return std::nullopt;
  const auto c3 = name.find(':', c2 + 1);
  Coordinate c{name.substr(0, c1), name.substr(c1 + 1, c2 - c1 - 1), {}, "jar", std::nullopt};
  // Everything behind the third colon becomes the classifier, further colons included.
  if (c3 == npos) {
    c.version = name.substr(c2 + 1);
  } else {
    c.version = name.substr(c2 + 1, c3 - c2 - 1);
    c.classifier = name.substr(c3 + 1);
  }
  // "1.0@zip" gives version "1.0" and extension "zip"; without an "@" the extension stays "jar".
  if (const auto at = c.version.find('@'); at != npos) {
    c.extension = c.version.substr(at + 1);
    c.version = c.version.substr(0, at);
  }
  // "group:artifact:version:classifier@ext": the extension ends the coordinate, after the classifier too.
  if (c.classifier) {
    if (const auto at = c.classifier->find('@'); at != npos) {
      c.extension = c.classifier->substr(at + 1);
      c.classifier = c.classifier->substr(0, at);
    }
  }
  return c;
}

// Only dots in the group become slashes: org.lwjgl:lwjgl:3.3.1 with classifier natives-linux gives
// org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar. The classifier is a separate argument so
// that natives_classifier can put its own in place of the coordinate's.
std::string coordinate_path(const Coordinate& c, std::optional<std::string_view> classifier) {
  std::string out;
  for (char ch : c.group) out.push_back(ch == '.' ? '/' : ch);
  out.append("/").append(c.artifact).append("/").append(c.version).append("/");
  out.append(c.artifact).append("-").append(c.version);
  if (classifier) out.append("-").append(*classifier);
  out.append(".").append(c.extension);
  return out;
}

// Component-wise key of a destination: either slash separates, empty components do not count.
std::string destination_key(const std::filesystem::path& destination) {
  const std::string& text = destination.native();
  std::string key;
  key.reserve(text.size());
  // A leading slash is kept so that absolute and relative paths get different keys.
  // "/data//libs\a.jar" becomes "/data/libs/a.jar".
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) key.push_back('/');
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(text, start, end - start);
    }
    start = end + 1;
  }
  return key;
}

bool library_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

bool library_rules_allow(const std::vector<LibraryRule>& rules, const OsIdentity& os) {
  if (rules.empty()) return true;
  // For [allow everywhere, disallow on osx], linux is set to true by the first rule and left there
  // by the second, which doesn't match. For a single allow on osx, linux keeps the initial false.
  bool allowed = false;
  for (const auto& rule : rules) {
    // A rule that depends on features is passed over whole, so a list made only of such rules ends
    // as not allowed.
    if (rule.features) continue;
    if (rule_matches(rule, os)) allowed = rule.action == "allow";
  }
  return allowed;
}

bool library_applies(const Library& library, const OsIdentity& os) {
  return !library.rules || library_rules_allow(*library.rules, os);
}

std::optional<std::string> maven_path(std::string_view name) {
  auto c = split_coordinate(name);
  if (!c) return std::nullopt;
  return coordinate_path(*c, c->classifier);
}

// An artifact entry decides alone: when its path is unusable the result is nothing, and the
// library's url is not tried instead.
std::optional<ResolvedArtifact> resolve_library_artifact(const Library& library) {
  if (library.downloads && library.downloads->artifact) {
    const LibraryArtifact& a = *library.downloads->artifact;
    auto raw = a.path ? std::optional<std::string>(*a.path) : maven_path(library.name);
    if (!raw) return std::nullopt;
    auto path = contained_path(*raw);
    if (!path) return std::nullopt;
    return ResolvedArtifact{std::move(*path), a.url, a.sha1, a.size};
  }
  if (!library.url) return std::nullopt;
  auto raw = maven_path(library.name);
  if (!raw) return std::nullopt;
  auto path = contained_path(*raw);
  if (!path) return std::nullopt;
  // Trailing slashes are dropped so that exactly one stands between base and path: "maven//" and
  // "maven" give the same URL.
  std::string_view base = *library.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/" + *path;
  return ResolvedArtifact{std::move(*path), std::move(url), library.sha1, library.size};
}

// Mirrors the choice of source in resolve_library_artifact, where an artifact entry goes before
// the url. The two must change together, or digests would be looked up for the wrong files.
bool is_repository_artifact(const Library& library) {
  return !(library.downloads && library.downloads->artifact) && library.url.has_value();
}

// Goes from the os name to a classifier and from the classifier to a file; a gap at either step
// means the library has no natives here.
std::optional<ResolvedArtifact> natives_classifier(const Library& library, const OsIdentity& os) {
  if (!library.natives) return std::nullopt;
  auto key = library.natives->find(std::string(os.name));
  if (key == library.natives->end()) return std::nullopt;
  std::string classifier = key->second;
  static constexpr std::string_view kArch = "${arch}";
  // "natives-windows-${arch}" becomes "natives-windows-64" when arch_bits is "64". The search goes
  // on behind the inserted text, so that text is not scanned again.
  for (auto at = classifier.find(kArch); at != std::string::npos;
       at = classifier.find(kArch, at + os.arch_bits.size())) {
    classifier.replace(at, kArch.size(), os.arch_bits);
  }
  if (!library.downloads || !library.downloads->classifiers) return std::nullopt;
  auto entry = library.downloads->classifiers->find(classifier);
  if (entry == library.downloads->classifiers->end()) return std::nullopt;
  const LibraryArtifact& a = entry->second;
  std::optional<std::string> raw = a.path;
  if (!raw) {
    // No path given: the Maven layout of the library's coordinate with this classifier.
    auto c = split_coordinate(library.name);
    if (!c) return std::nullopt;
    raw = coordinate_path(*c, classifier);
  }
  auto path = contained_path(*raw);
  if (!path) return std::nullopt;
  return ResolvedArtifact{std::move(*path), a.url, a.sha1, a.size};
}

void queue_library_download(LibraryQueue& queue, const ResolvedArtifact& artifact,
                            const std::filesystem::path& destination, bool from_repository) {
  if (library_file_exists(destination)) return;
  // insert reports false for a key it already holds, so a repeat is dropped and the first request
  // stays with its own URL and digest.
  if (!queue.queued.insert(destination_key(destination)).second) return;
  queue.requests.push_back(
      LibraryDownload{artifact.url, destination, artifact.sha1, artifact.size, from_repository});
}

namespace {

// The common walk behind both path lists; resolve selects main or natives files. For a repeated
// path the first place in the list is kept, which in a merged version is the child's, as its
// libraries come first.
template <typename Resolve>
std::vector<std::filesystem::path> applying_paths(const VersionDetail& version,
                                                  const std::filesystem::path& libraries_dir,
                                                  const OsIdentity& os, Resolve&& resolve) {
  std::vector<std::filesystem::path> out;
  std::unordered_set<std::string> seen;
  for (const auto& lib : version.libraries) {
    if (!library_applies(lib, os)) continue;
    auto artifact = resolve(lib);
    if (!artifact || !seen.insert(artifact->path).second) continue;
    out.push_back(libraries_dir / artifact->path);
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> library_paths(const VersionDetail& version,
                                                 const std::filesystem::path& libraries_dir,
                                                 const OsIdentity& os) {
  return applying_paths(version, libraries_dir, os,
                        [](const Library& l) { return resolve_library_artifact(l); });
}

std::vector<std::filesystem::path> natives_paths(const VersionDetail& version,
                                                 const std::filesystem::path& libraries_dir,
                                                 const OsIdentity& os) {
  return applying_paths(version, libraries_dir, os,
                        [&](const Library& l) { return natives_classifier(l, os); });
}

}  // namespace tolvar::minecraft
