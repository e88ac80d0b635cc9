// The version file record (`VersionDetail`) and its strict reader. Read by the version store, the
// inheritance, the installation and the launch; pure data, safe to share read-only across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace tolvar::minecraft {

struct OsRule {
  std::optional<std::string> name{};
  std::optional<std::string> arch{};
  std::optional<std::string> version{};  // read, never used
};

struct LibraryRule {
  std::string action;
  std::optional<OsRule> os{};
  std::optional<Json> features{};  // any value but null: the rule never matches
};

struct LibraryArtifact {
  std::optional<std::string> path{};
  std::string url;
  std::optional<std::string> sha1{};
  std::optional<std::uint64_t> size{};
};

struct LibraryDownloads {
  std::optional<LibraryArtifact> artifact{};
  std::optional<std::unordered_map<std::string, LibraryArtifact>> classifiers{};
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads{};
  std::optional<std::vector<LibraryRule>> rules{};
  std::optional<std::unordered_map<std::string, std::string>> natives{};
  std::optional<std::string> url{};
  // Digest and size of the repository file (loader profiles give them beside "url").
  std::optional<std::string> sha1{};
  std::optional<std::uint64_t> size{};
};

// A conditional argument: its value applies only when `rules` allow it.
struct ConditionalArgument {
  std::vector<LibraryRule> rules{};
  std::variant<std::string, std::vector<std::string>> value;
};
using ArgumentValue = std::variant<std::string, ConditionalArgument>;

struct Arguments {
  std::vector<ArgumentValue> game{};
  std::vector<ArgumentValue> jvm{};
};

struct MojangDownload {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct VersionDownloads {
  MojangDownload client;
  std::optional<MojangDownload> server{};
};

struct AssetIndexRef {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> total_size{};
  std::string url;
};

// "logging"."client": a log4j configuration file and the JVM argument that names it ("${path}").
struct LoggingFile {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};
struct LoggingConfig {
  std::string argument;
  LoggingFile file;
  std::string type;
};

struct JavaVersionInfo {
  std::uint32_t major_version = 0;
};

struct VersionDetail {
  std::string id;
  std::string main_class;
  std::optional<Arguments> arguments{};
  std::optional<std::string> minecraft_arguments{};
  std::vector<Library> libraries{};
  std::optional<VersionDownloads> downloads{};
  std::optional<AssetIndexRef> asset_index{};
  std::optional<std::string> assets{};
  std::optional<JavaVersionInfo> java_version{};
  std::optional<std::string> inherits_from{};
  std::optional<std::string> type{};
  std::optional<LoggingConfig> logging_client{};
};

class RecordDocument;
// One `Library` record of `doc` by the version-file rules (install profiles list the same records).
Library read_library(const RecordDocument& doc, const Json& value);

// Reads one whole version file. Throws JsonError naming the fault: a missing or repeated field, a wrong type
// or an out-of-range number, "data did not match any variant of untagged enum ArgumentValue", or the parser's
// syntax error. Unknown keys are ignored.
VersionDetail deserialize_version_detail(std::string_view text);

}  // namespace tolvar::minecraft
