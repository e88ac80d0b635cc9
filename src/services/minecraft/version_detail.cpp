/*
 * Turns the text of a version file into a VersionDetail by walking the parsed JSON from the top,
 * with one function for each kind of record. The reader holds only a reference to the parsed
 * document and asks it, object by object, whether a key was repeated. That check goes by the
 * address of the JSON value, so values are passed down by reference and not copied first. A fault
 * throws JsonError and ends the whole read, so no half-filled result gets out.
 */
#include "services/minecraft/version_detail.hpp"

#include "services/minecraft/record_reader.hpp"

namespace tolvar::minecraft {
namespace {

constexpr const char* kUntaggedArgument = "data did not match any variant of untagged enum ArgumentValue";
// Stays inside the reader: argument_list catches it and throws the text above instead.
constexpr const char* kUntaggedInner = "data did not match any variant of untagged enum ArgumentValueInner";

class VersionReader {
 public:
  explicit VersionReader(const RecordDocument& doc) : doc_(doc) {}

  // The order of the reads decides which fault is reported when a file has several: a missing "id"
  // is named before a missing "mainClass".
  VersionDetail version(const Json& value) const {
    const Json& r = doc_.record(value);
    VersionDetail v;
    v.id = json::as_string(required_field(r, "id"));
    v.main_class = json::as_string(required_field(r, "mainClass"));
    if (const Json* a = json::optional_field(r, "arguments")) v.arguments = arguments(*a);
    v.minecraft_arguments = optional_text(r, "minecraftArguments");
    const Json& libs = required_field(r, "libraries");
    // Checked before the loop because iterating a JSON object would walk its values and a plain
    // number would count as one element, so a wrong type could slip through.
    json::expect_array(libs);
    v.libraries.reserve(libs.size());
    for (const Json& lib : libs) v.libraries.push_back(library(lib));
    if (const Json* d = json::optional_field(r, "downloads")) v.downloads = version_downloads(*d);
    if (const Json* a = json::optional_field(r, "assetIndex")) v.asset_index = asset_index(*a);
    v.assets = optional_text(r, "assets");
    if (const Json* j = json::optional_field(r, "javaVersion")) {
      v.java_version = JavaVersionInfo{json::as_u32(required_field(doc_.record(*j), "majorVersion"))};
    }
    v.inherits_from = optional_text(r, "inheritsFrom");
    v.type = optional_text(r, "type");
    if (const Json* logging = json::optional_field(r, "logging")) {
      // "logging" must be an object even when it has no "client"; in that case logging_client just
      // stays empty.
      if (const Json* client = json::optional_field(doc_.record(*logging), "client"))
        v.logging_client = logging_config(*client);
    }
    return v;
  }

 private:
  // "game" and "jvm" are empty when missing; null is a wrong type, not an empty list.
  Arguments arguments(const Json& value) const {
    const Json& r = doc_.record(value);
    Arguments out;
    if (auto it = r.find("game"); it != r.end()) out.game = argument_list(*it);
    if (auto it = r.find("jvm"); it != r.end()) out.jvm = argument_list(*it);
    return out;
  }

  // Keeps the entries in file order. A string is taken as it is, and anything else has to read as
  // a conditional argument.
  std::vector<ArgumentValue> argument_list(const Json& value) const {
    json::expect_array(value);
    std::vector<ArgumentValue> out;
    out.reserve(value.size());
    for (const Json& entry : value) {
      if (entry.is_string()) {
        out.emplace_back(entry.get<std::string>());
        continue;
      }
      // Whatever is wrong inside an entry, the caller sees one text. The number 5, an object
      // without "rules" and a rule that repeats a key all end in the same message.
      try {
        out.emplace_back(conditional(entry));
      } catch (const JsonError&) {
        throw JsonError(kUntaggedArgument);
      }
    }
    return out;
  }

  ConditionalArgument conditional(const Json& value) const {
    const Json& r = doc_.record(value);
    ConditionalArgument out;
    out.rules = rules(required_field(r, "rules"));
    const Json& v = required_field(r, "value");
    // The variant keeps the form used in the file, a single string or a list. An empty array
    // passes all_of and gives an empty list, while ["a", 1] is refused.
    if (v.is_string()) {
      out.value = v.get<std::string>();
    } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); })) {
      out.value = v.get<std::vector<std::string>>();
    } else {
      throw JsonError(kUntaggedInner);
    }
    return out;
  }

  std::vector<LibraryRule> rules(const Json& value) const {
    json::expect_array(value);
    std::vector<LibraryRule> out;
    out.reserve(value.size());
    for (const Json& rule : value) out.push_back(library_rule(rule));
    return out;
  }

  LibraryRule library_rule(const Json& value) const {
    const Json& r = doc_.record(value);
    LibraryRule rule;
    rule.action = json::as_string(required_field(r, "action"));
    if (const Json* os = json::optional_field(r, "os")) {
      const Json& o = doc_.record(*os);
      // An empty "os" object gives an OsRule with three absent fields, which differs from a rule
      // without "os".
      rule.os = OsRule{optional_text(o, "name"), optional_text(o, "arch"), optional_text(o, "version")};
    }
    // Copied whole without looking inside, so its shape is not checked and a key repeated within
    // it is not refused.
    if (const Json* f = json::optional_field(r, "features")) rule.features = *f;
    return rule;
  }

 public:
  // Public because read_library calls it for single records; version uses it for each element of
  // "libraries".
  Library library(const Json& value) const {
    const Json& r = doc_.record(value);
    Library lib;
    lib.name = json::as_string(required_field(r, "name"));
    if (const Json* d = json::optional_field(r, "downloads")) {
      const Json& dr = doc_.record(*d);
      LibraryDownloads downloads;
      if (const Json* a = json::optional_field(dr, "artifact")) downloads.artifact = artifact(*a);
      if (const Json* c = json::optional_field(dr, "classifiers")) {
        // The map is created before it is filled, so an empty "classifiers" object gives a present
        // but empty map and a missing one gives no map.
        auto& map = downloads.classifiers.emplace();
        // The keys are free names, so the outer object is read as a map, but each entry is still a
        // record and may not repeat a key.
        for (const auto& [key, entry] : doc_.map(*c).items()) map.insert_or_assign(key, artifact(entry));
      }
      lib.downloads = std::move(downloads);
    }
    if (const Json* rs = json::optional_field(r, "rules")) lib.rules = rules(*rs);
    if (const Json* n = json::optional_field(r, "natives")) {
      auto& map = lib.natives.emplace();
      for (const auto& [key, entry] : doc_.map(*n).items()) map.insert_or_assign(key, json::as_string(entry));
    }
    lib.url = optional_text(r, "url");
    lib.sha1 = optional_text(r, "sha1");
    lib.size = optional_u64(r, "size");
    return lib;
  }

 private:
  // Each field here is required, so once "client" is present, a gap in it fails the whole version
  // file.
  LoggingConfig logging_config(const Json& value) const {
    const Json& r = doc_.record(value);
    LoggingConfig out;
    out.argument = json::as_string(required_field(r, "argument"));
    const Json& f = doc_.record(required_field(r, "file"));
    out.file.id = json::as_string(required_field(f, "id"));
    out.file.sha1 = json::as_string(required_field(f, "sha1"));
    out.file.size = json::as_u64(required_field(f, "size"));
    out.file.url = json::as_string(required_field(f, "url"));
    out.type = json::as_string(required_field(r, "type"));
    return out;
  }

  // Only "url" is required here, unlike mojang_download, which also insists on the digest and the
  // size.
  LibraryArtifact artifact(const Json& value) const {
    const Json& r = doc_.record(value);
    LibraryArtifact a;
    a.path = optional_text(r, "path");
    a.url = json::as_string(required_field(r, "url"));
    a.sha1 = optional_text(r, "sha1");
    a.size = optional_u64(r, "size");
    return a;
  }

  MojangDownload mojang_download(const Json& value) const {
    const Json& r = doc_.record(value);
    // Braces evaluate their items from left to right, so a missing "url" is reported before a
    // missing "sha1".
    return MojangDownload{json::as_string(required_field(r, "url")),
                          json::as_string(required_field(r, "sha1")),
                          json::as_u64(required_field(r, "size"))};
  }

  VersionDownloads version_downloads(const Json& value) const {
    const Json& r = doc_.record(value);
    VersionDownloads d;
    // Once "downloads" is present, "client" must be there too; only "server" may be left out.
    d.client = mojang_download(required_field(r, "client"));
    if (const Json* s = json::optional_field(r, "server")) d.server = mojang_download(*s);
    return d;
  }

  AssetIndexRef asset_index(const Json& value) const {
    const Json& r = doc_.record(value);
    AssetIndexRef a;
    a.id = json::as_string(required_field(r, "id"));
    a.sha1 = json::as_string(required_field(r, "sha1"));
    a.size = json::as_u64(required_field(r, "size"));
    a.total_size = optional_u64(r, "totalSize");
    a.url = json::as_string(required_field(r, "url"));
    return a;
  }

  // Not owned: the document has to outlive the reader.
  const RecordDocument& doc_;
};

}  // namespace

// `value` must be a node inside `doc` itself. A copy has another address, so a repeated key in it
// would go unnoticed.
Library read_library(const RecordDocument& doc, const Json& value) {
  return VersionReader(doc).library(value);
}

VersionDetail deserialize_version_detail(std::string_view text) {
  RecordDocument doc(text);
  // The result holds its own strings and values, so it stays valid after `doc` is destroyed on
  // return.
  return VersionReader(doc).version(doc.root());
}

}  // namespace tolvar::minecraft
