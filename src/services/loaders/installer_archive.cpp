/*
 * Moves Minecraft version data between JSON text and records, in both directions. Reading goes
 * through the shared record readers, and a JsonError they raise leaves the parse functions as a
 * CommandError of kind parse that carries the reader's text. Writing starts at
 * serialize_version_detail, which builds one tree from the small per-record builders and turns it
 * into text once, at the end. The builders share no state, so rules take the same shape under a
 * library and under a conditional argument.
 */
#include "services/loaders/installer_archive.hpp"

#include "services/minecraft/record_reader.hpp"

namespace tolvar::loaders {
namespace {

using namespace tolvar::minecraft;

std::string reader_text(const JsonError& e) {
  std::string text = e.description();
  if (e.line() != 0) text += " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column());
  return text;
}

Json os_json(const OsRule& os) {
  Json out = Json::object();
  out["name"] = json::or_null(os.name);
  out["arch"] = json::or_null(os.arch);
  out["version"] = json::or_null(os.version);
  return out;
}

Json rule_json(const LibraryRule& rule) {
  Json out = Json::object();
  out["action"] = rule.action;
  out["os"] = rule.os ? os_json(*rule.os) : Json(nullptr);
  out["features"] = rule.features ? *rule.features : Json(nullptr);
  return out;
}

Json rules_json(const std::vector<LibraryRule>& rules) {
  Json out = Json::array();
  for (const auto& r : rules) out.push_back(rule_json(r));
  return out;
}

Json artifact_json(const LibraryArtifact& a) {
  Json out = Json::object();
  out["path"] = json::or_null(a.path);
  out["url"] = a.url;
  out["sha1"] = json::or_null(a.sha1);
  out["size"] = json::or_null(a.size);
  return out;
}

// Keeps a library without downloads apart from one whose downloads are empty: the first gives null
// under "downloads", the second an object whose "artifact" and "classifiers" are both null.
Json library_json(const Library& lib) {
  Json out = Json::object();
  out["name"] = lib.name;
  if (lib.downloads) {
    Json d = Json::object();
    d["artifact"] = lib.downloads->artifact ? artifact_json(*lib.downloads->artifact) : Json(nullptr);
    if (lib.downloads->classifiers) {
      Json c = Json::object();
      // The object exists before the loop runs, so a classifier map that is present but empty is
      // written as {} and not as null. The natives below work the same way.
      for (const auto& [key, a] : *lib.downloads->classifiers) c[key] = artifact_json(a);
      d["classifiers"] = std::move(c);
    } else {
      d["classifiers"] = nullptr;
    }
    out["downloads"] = std::move(d);
  } else {
    out["downloads"] = nullptr;
  }
  out["rules"] = lib.rules ? rules_json(*lib.rules) : Json(nullptr);
  if (lib.natives) {
    Json n = Json::object();
    for (const auto& [key, value] : *lib.natives) n[key] = value;
    out["natives"] = std::move(n);
  } else {
    out["natives"] = nullptr;
  }
  out["url"] = json::or_null(lib.url);
  // A repository file's digest and size only when given, so files without them read as before.
  if (lib.sha1) out["sha1"] = *lib.sha1;
  if (lib.size) out["size"] = *lib.size;
  return out;
}

// A plain argument becomes a bare string, a conditional one an object with "rules" and "value".
// The std::get after the string test counts on ConditionalArgument being the only other
// alternative; a third would raise std::bad_variant_access, which is not a JsonError.
Json argument_json(const ArgumentValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const auto& cond = std::get<ConditionalArgument>(value);
  Json out = Json::object();
  out["rules"] = rules_json(cond.rules);
  if (const auto* one = std::get_if<std::string>(&cond.value)) {
    out["value"] = *one;
  } else {
    // The value keeps the shape it had: a list holding one string stays a one-element array and is
    // not folded into a bare string.
    out["value"] = std::get<std::vector<std::string>>(cond.value);
  }
  return out;
}

Json argument_list_json(const std::vector<ArgumentValue>& list) {
  Json out = Json::array();
  for (const auto& v : list) out.push_back(argument_json(v));
  return out;
}

Json mojang_download_json(const MojangDownload& d) {
  Json out = Json::object();
  out["url"] = d.url;
  out["sha1"] = d.sha1;
  out["size"] = d.size;
  return out;
}

}  // namespace

// Takes just two keys from the root record. A missing "libraries" leaves the list empty, while one
// unreadable library fails the whole profile. Exceptions other than JsonError pass through
// unchanged.
InstallProfile parse_install_profile(std::string_view text) {
  try {
    const RecordDocument doc(text);
    const Json& r = doc.record(doc.root());
    InstallProfile profile;
    profile.json = optional_text(r, "json");
    if (auto it = r.find("libraries"); it != r.end()) {
      // This check has to come before the loop: a range-for over a JSON object would walk its
      // member values, and over a plain number or string it would yield that value once.
      json::expect_array(*it);
      for (const Json& lib : *it) profile.libraries.push_back(read_library(doc, lib));
    }
    return profile;
  } catch (const JsonError& e) {
    throw CommandError(ErrorKind::parse, "This installer's manifest could not be read.", reader_text(e),
                       false);
  }
}

// The default applies only when `json` is unset, so an empty text, or one made of slashes alone,
// gives an empty name. "//data/v.json" gives "data/v.json".
std::string installer_version_entry_name(const InstallProfile& profile) {
  std::string_view name = profile.json ? std::string_view(*profile.json) : std::string_view("/version.json");
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return std::string(name);
}

CommandError installer_entry_missing_error(std::string_view loader_name, std::string_view entry) {
  return CommandError(ErrorKind::parse,
                      "This " + std::string(loader_name) + " installer is missing its version metadata.",
                      std::string(entry) + " missing from installer jar", false);
}

VersionDetail parse_installer_version(std::string_view text) {
  try {
    return deserialize_version_detail(text);
  } catch (const JsonError& e) {
    throw CommandError(ErrorKind::parse, "This installer's version metadata could not be read.",
                       reader_text(e), false);
  }
}

std::string serialize_version_detail(const VersionDetail& v) {
  Json out = Json::object();
  out["id"] = v.id;
  out["mainClass"] = v.main_class;
  if (v.arguments) {
    Json a = Json::object();
    a["game"] = argument_list_json(v.arguments->game);
    a["jvm"] = argument_list_json(v.arguments->jvm);
    out["arguments"] = std::move(a);
  } else {
    out["arguments"] = nullptr;
  }
  out["minecraftArguments"] = json::or_null(v.minecraft_arguments);
  Json libs = Json::array();
  for (const auto& lib : v.libraries) libs.push_back(library_json(lib));
  out["libraries"] = std::move(libs);
  if (v.downloads) {
    Json d = Json::object();
    d["client"] = mojang_download_json(v.downloads->client);
    d["server"] = v.downloads->server ? mojang_download_json(*v.downloads->server) : Json(nullptr);
    out["downloads"] = std::move(d);
  } else {
    out["downloads"] = nullptr;
  }
  if (v.asset_index) {
    Json a = Json::object();
    a["id"] = v.asset_index->id;
    a["sha1"] = v.asset_index->sha1;
    a["size"] = v.asset_index->size;
    a["totalSize"] = json::or_null(v.asset_index->total_size);
    a["url"] = v.asset_index->url;
    out["assetIndex"] = std::move(a);
  } else {
    out["assetIndex"] = nullptr;
  }
  out["assets"] = json::or_null(v.assets);
  if (v.java_version) {
    Json j = Json::object();
    j["majorVersion"] = v.java_version->major_version;
    out["javaVersion"] = std::move(j);
  } else {
    out["javaVersion"] = nullptr;
  }
  out["inheritsFrom"] = json::or_null(v.inherits_from);
  out["type"] = json::or_null(v.type);
  // Unlike the downloads, asset index and Java version above, an unset logging record leaves its
  // key out altogether.
  if (v.logging_client) {
    const LoggingConfig& l = *v.logging_client;
    Json file = Json::object();
    file["id"] = l.file.id;
    file["sha1"] = l.file.sha1;
    file["size"] = l.file.size;
    file["url"] = l.file.url;
    Json client = Json::object();
    client["argument"] = l.argument;
    client["file"] = std::move(file);
    client["type"] = l.type;
    // The inner braces form a pair that starts with a string, which nlohmann reads as a key and
    // its value, so the result is an object and not an array.
    out["logging"] = Json{{"client", std::move(client)}};
  }
  try {
    return out.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error& e) {
    throw JsonError(e.what());
  }
}

}  // namespace tolvar::loaders
