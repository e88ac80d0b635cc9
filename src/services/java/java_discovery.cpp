/*
 * Collects the paths of possible Java executables, reduces them to one entry per real file and
 * starts the survivors to learn their versions. Gathering and reducing touch only the file system;
 * processes are started just in the two functions at the end, through run_java_version. Path order
 * carries through the whole flow: it decides which spelling of a runtime survives, the order of
 * the results and the winner among equal versions. No state is kept here between calls, so each
 * search reads the folders anew.
 */
#include "services/java/java_discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/paths.hpp"
#include "services/java/java_probe.hpp"
#include "services/java/java_provision.hpp"

namespace tolvar::java {

namespace {

namespace stdfs = std::filesystem;

// Declaration order is sort order: compare_java_paths applies <=> to these values, so moving an
// enumerator changes which duplicate survives and which runtime is listed first.
enum class ComponentKind { root, current, parent, name };

// The text views the string given to components(), which must outlive the result; it is empty for
// the root.
struct Component {
  ComponentKind kind;
  std::string_view text;
};

// "/usr//lib/./jvm" gives root, "usr", "lib", "jvm", while "./jvm" keeps its "." as a first part.
// A ".." is kept rather than folded, since behind a link it may lead elsewhere than the text
// suggests.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back({ComponentKind::root, {}});
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool leading = out.empty();
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      if (leading) out.push_back({ComponentKind::current, part});
    } else if (part == "..") {
      out.push_back({ComponentKind::parent, part});
    } else if (!part.empty()) {
      out.push_back({ComponentKind::name, part});
    }
    if (!part.empty()) leading = false;
    i = end + 1;
  }
  return out;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts a file of any type; a candidate that is no working runtime drops out later, when it
// gives no version line.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// bin/java of every entry of an installation folder, in listing order.
void add_install_dir(const stdfs::path& dir, std::vector<std::string>& out) {
  // With the error code overloads a missing or unreadable folder yields no entries instead of
  // throwing, and a failure midway keeps what was already listed.
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::string candidate = joined(dir.string(), it->path().filename().string()) + "/bin/java";
    if (exists(candidate)) out.push_back(std::move(candidate));
  }
}

// One runtime per provisioned folder; folders starting with "." are unpackings still under way.
void add_managed_dir(const stdfs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (auto java = find_java(it->path())) out.push_back(java->string());
  }
}

}  // namespace

Json serialize_java_installation(const JavaInstallation& installation) {
  Json out = Json::object();
  out["path"] = installation.path;
  out["version"] = installation.version;
  return out;
}

JavaSearchRoots default_java_search_roots(const stdfs::path& data_dir) {
  JavaSearchRoots roots;
  roots.install_dirs = {"/usr/lib/jvm"};
  roots.managed_dir = java_dir(data_dir);
  return roots;
}

std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& path_list) {
  std::string value;
  if (path_list) {
    value = *path_list;
  } else if (const char* env = std::getenv("PATH")) {
    value = env;
  } else {
    return std::nullopt;
  }
  std::size_t start = 0;
  // The bound includes the end so that an empty last entry is still a valid position; the step
  // past it, to size + 1, ends the loop.
  while (start <= value.size()) {
    std::size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    std::string folder = value.substr(start, end - start);
    // Advanced before the skip below, which would otherwise repeat the same entry forever.
    start = end + 1;
    // Empty and relative entries would resolve against whatever the working folder happens to be.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = joined(folder, name);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::strong_ordering compare_java_paths(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  // Comparing parts differs from comparing text: "/usr/lib/jvm/a" sorts before "/usr/lib/jvm-x/a"
  // because "jvm" is a prefix of "jvm-x", although "-" is a lower byte than "/".
  for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
    if (ca[i].kind != cb[i].kind) return ca[i].kind <=> cb[i].kind;
    if (auto c = ca[i].text.compare(cb[i].text); c != 0) return c <=> 0;
  }
  return ca.size() <=> cb.size();
}

std::vector<std::string> find_java_candidates(const JavaSearchRoots& roots) {
  std::vector<std::string> candidates;
  if (auto on_path = find_on_path("java", roots.path_list)) candidates.push_back(std::move(*on_path));
  for (const auto& dir : roots.install_dirs) add_install_dir(dir, candidates);
  if (!roots.managed_dir.empty()) add_managed_dir(roots.managed_dir, candidates);

  // Stable, so a runtime reached through PATH and a folder keeps the PATH text.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& x, const std::string& y) { return compare_java_paths(x, y) < 0; });
  // std::unique drops only neighbours, so it relies on the sort above using the same comparison.
  auto last =
      std::unique(candidates.begin(), candidates.end(),
                  [](const std::string& x, const std::string& y) { return compare_java_paths(x, y) == 0; });
  candidates.erase(last, candidates.end());

  // /usr/bin/java, a linked JDK folder and the real folder are one runtime: the first in path order stays.
  std::vector<std::string> resolved_seen;
  std::vector<std::string> unique;
  for (auto& candidate : candidates) {
    std::error_code ec;
    std::string resolved = stdfs::canonical(candidate, ec).string();
    // A path that cannot be resolved stands for itself, so it stays a candidate instead of
    // matching other failures through an empty string.
    if (ec) resolved = candidate;
    if (std::find(resolved_seen.begin(), resolved_seen.end(), resolved) != resolved_seen.end()) continue;
    resolved_seen.push_back(std::move(resolved));
    unique.push_back(std::move(candidate));
  }
  return unique;
}

std::vector<std::uint64_t> java_version_numbers(std::string_view line) {
  std::vector<std::uint64_t> numbers;
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos) return numbers;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return numbers;
  std::string_view version = line.substr(open + 1, close - open - 1);
  // "1.8.0_51" counts as 8.0.51, like the major of parse_java_major.
  if (version.starts_with("1.")) version.remove_prefix(2);
  std::uint64_t value = 0;
  bool in_number = false;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      // Saturates instead of wrapping: the limit leaves room for ten times the value plus a digit
      // of 9, and a number that reached the maximum stays there.
      value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - '0');
      in_number = true;
    } else if (c == '.' || c == '_' || c == '+') {
      // Without the flag, adjacent separators would add a false 0; "17..1" gives 17 1.
      if (in_number) numbers.push_back(value);
      value = 0;
      in_number = false;
    } else {
      break;  // "-ea" and other suffixes end the numbers
    }
  }
  if (in_number) numbers.push_back(value);
  return numbers;
}

std::vector<JavaInstallation> discover_java_installations(const JavaSearchRoots& roots) {
  std::vector<JavaInstallation> found;
  for (auto& candidate : find_java_candidates(roots)) {
    if (auto line = run_java_version(candidate)) found.push_back({std::move(candidate), std::move(*line)});
  }
  return found;
}

std::optional<JavaInstallation> find_installed_java(const JavaSearchRoots& roots, std::uint32_t major) {
  if (!roots.managed_dir.empty()) {
    if (auto java = find_java(roots.managed_dir / std::to_string(major))) {
      auto line = run_java_version(java->string());
      // The folder name is only a claim, so the runtime's own answer must confirm the major;
      // otherwise the general search follows.
      if (line && parse_java_major(*line) == major) return JavaInstallation{java->string(), std::move(*line)};
    }
  }
  std::optional<JavaInstallation> best;
  // Vectors compare number by number, so 17 0 15 beats 17 0 9, which as text would sort the other
  // way, and 17 0 1 beats 17 0.
  std::vector<std::uint64_t> best_numbers;
  for (auto& found : discover_java_installations(roots)) {
    // A version line without a readable major compares unequal too and is skipped.
    if (parse_java_major(found.version) != major) continue;
    auto numbers = java_version_numbers(found.version);
    // Strictly newer only: among equal versions the first in path order stays.
    if (!best || numbers > best_numbers) {
      best_numbers = std::move(numbers);
      best = std::move(found);
    }
  }
  return best;
}

}  // namespace tolvar::java
