/*
 * Turns a version file, an instance's settings and a session into the Java command line of the
 * game. build_launch_arguments joins the class path, fills one placeholder table and evaluates the
 * version's JVM and game arguments with it. The order of the result is fixed: JVM options, main
 * class, game arguments, since Java hands whatever follows the main class to the program. Version
 * files carry their game arguments either as a list whose entries may have rules or as one string
 * split at white space. The finished command holds the access token in plain text;
 * mask_access_token makes the copy for showing.
 */
#include "services/launch/launch_arguments.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "base/paths.hpp"
#include "services/minecraft/assets.hpp"
#include "services/minecraft/libraries.hpp"
#include "util/command_error.hpp"
#include "util/path_guard.hpp"

namespace tolvar::launch {
namespace {

// Length of the white-space character at `i`, 0 when none.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
  // Read as unsigned, because a char may be signed and bytes from 0x80 up would then compare as
  // negative. The longer matches below work on UTF-8 bytes, and the result is a byte count, so
  // callers can step over the whole character.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto rest = s.substr(i);
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
      starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return 3;
  // Eleven characters share their first two bytes, so only the third is compared, as a range. The
  // size test comes first because rest[2] must exist.
  if (rest.size() >= 3 && starts("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty text is found at every position without moving pos forward, so the loop below would
  // never end.
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // The search goes on behind the match in the source text, so inserted text is never searched
    // again: "a" replaced by "aa" in "aba" gives "aabaa".
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// An offline session gives "0" even if it holds a token; another session without a token gives an
// empty text.
std::string access_token_text(const accounts::AuthSession& session) {
  if (session.session_type == accounts::SessionType::offline) return "0";
  return session.access_token.value_or("");
}

// The session text of the oldest versions ("token:<access token>:<profile id>").
std::string auth_session_text(const accounts::AuthSession& session) {
  if (session.session_type == accounts::SessionType::offline) return "0";
  return "token:" + session.access_token.value_or("") + ":" + session.profile.id;
}

// all_of is true for an empty range, so the empty text is ruled out first. Callers depend on it:
// "host:" has an empty port and must get the default one.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.<minor>..." with minor 20 or more, or a later major number.
bool release_at_least_1_20(std::string_view version) {
  const auto dot = version.find('.');
  // Names without a dot, such as "23w14a", end here as false; joins_by_quick_play then looks at
  // the version's arguments.
  if (dot == std::string_view::npos || !all_digits(version.substr(0, dot))) return false;
  auto minor = version.substr(dot + 1);
  // Cuts at the first character that isn't a digit, so "20.4" and "20-pre1" both become "20"; a
  // text of digits only is kept whole.
  minor = minor.substr(0, minor.find_first_not_of("0123456789"));
  if (!all_digits(minor)) return false;
  const auto major_text = version.substr(0, dot);
  // A major number other than 1 counts as later when it has two or more digits or a digit above 1:
  // "26.1" gives true, "0.30" false.
  if (major_text != "1") return major_text.size() > 1 || major_text[0] > '1';
  // Three or more digits are accepted without conversion, so stoi sees two at most and can't
  // overflow. "1.20.4" gives true, "1.19.4" false.
  return minor.size() > 2 || std::stoi(std::string(minor)) >= 20;
}

// A plain entry must be the option itself. A conditional entry is recognised by the feature key in
// one of its rules, whatever value the key has there.
bool names_quick_play(const minecraft::ArgumentValue& entry) {
  const auto* conditional = std::get_if<minecraft::ConditionalArgument>(&entry);
  if (!conditional) return std::get<std::string>(entry) == "--quickPlayMultiplayer";
  for (const auto& rule : conditional->rules) {
    if (rule.features && rule.features->is_object() && rule.features->contains("is_quick_play_multiplayer"))
      return true;
  }
  return false;
}

// Calls f on the old argument string and on each game and JVM argument until one call returns
// true. Rules are not evaluated, so a text counts even where its rules would leave it out of the
// command.
template <typename F>
bool any_argument_text(const minecraft::VersionDetail& version, F&& f) {
  if (version.minecraft_arguments && f(*version.minecraft_arguments)) return true;
  if (!version.arguments) return false;
  for (const auto* list : {&version.arguments->game, &version.arguments->jvm}) {
    for (const auto& entry : *list) {
      if (const auto* plain = std::get_if<std::string>(&entry)) {
        if (f(*plain)) return true;
        continue;
      }
      const auto& value = std::get<minecraft::ConditionalArgument>(entry).value;
      if (const auto* one = std::get_if<std::string>(&value)) {
        if (f(*one)) return true;
      } else {
        for (const auto& v : std::get<std::vector<std::string>>(value))
          if (f(v)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Examples: "host" gives host and 25565, "host:25570" gives host and 25570, "[::1]:25570" gives
// ::1 and 25570, and a bare "::1" gives ::1 and 25565.
ServerAddress split_server_address(std::string_view text) {
  constexpr const char* kDefaultPort = "25565";
  while (!text.empty() && whitespace_at(text, 0)) text.remove_prefix(whitespace_at(text, 0));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close != std::string_view::npos) {
      const auto rest = text.substr(close + 1);
      const bool has_port = rest.starts_with(':') && all_digits(rest.substr(1));
      // The brackets are dropped from the host. Text behind them that isn't a colon with digits is
      // ignored and the default port used.
      return {std::string(text.substr(1, close - 1)), has_port ? std::string(rest.substr(1)) : kDefaultPort};
    }
  }
  const auto colon = text.rfind(':');
  // More than one colon without brackets is taken as an IPv6 address without a port, so the whole
  // text is the host.
  if (colon == std::string_view::npos || text.find(':') != colon) return {std::string(text), kDefaultPort};
  const auto port = text.substr(colon + 1);
  // A port that isn't all digits is dropped together with its colon: "host:abc" gives host and
  // 25565.
  return {std::string(text.substr(0, colon)), all_digits(port) ? std::string(port) : kDefaultPort};
}

// The version number decides first; the argument list catches versions whose name carries no
// usable number but whose file offers the option.
bool joins_by_quick_play(const minecraft::VersionDetail& version, std::string_view minecraft_version) {
  if (release_at_least_1_20(minecraft_version)) return true;
  return version.arguments &&
         std::any_of(version.arguments->game.begin(), version.arguments->game.end(), names_quick_play);
}

bool version_uses_placeholder(const minecraft::VersionDetail& version, std::string_view key) {
  // The braces are part of the search, so asking for "auth" doesn't match "${auth_uuid}".
  const std::string placeholder = "${" + std::string(key) + "}";
  return any_argument_text(
      version, [&](const std::string& text) { return text.find(placeholder) != std::string::npos; });
}

// A run of white space, also at either end, gives no empty pieces. Quotes are ordinary characters
// and don't hold words together.
std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    if (auto n = whitespace_at(text, i)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value; clear() makes it empty for the next piece.
      current.clear();
      i += n;
    } else {
      current.push_back(text[i++]);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> memory_flags(std::optional<std::uint32_t> memory_mb) {
  if (!memory_mb) return {};
  // Half the maximum but at least 512, and never above the maximum, because Java refuses to start
  // with an initial heap larger than the largest. 4096 gives 2048, 800 gives 512, 400 gives 400.
  std::uint32_t initial = std::min(std::max<std::uint32_t>(*memory_mb / 2, 512), *memory_mb);
  return {"-Xmx" + std::to_string(*memory_mb) + "M", "-Xms" + std::to_string(initial) + "M"};
}

std::string substitute_placeholders(std::string text, const PlaceholderTable& table) {
  if (text.find("${") == std::string::npos) return text;
  // Keys are replaced one after another in the table's order; a placeholder the table doesn't know
  // stays in the text.
  for (const auto& [key, value] : table) text = replace_all(std::move(text), "${" + key + "}", value);
  return text;
}

// The text is not split after substitution, so a path with spaces stays one argument. An entry
// whose rules don't allow it adds nothing, and one with a list of values adds each as its own
// argument.
std::vector<std::string> evaluate_argument_list(const std::vector<minecraft::ArgumentValue>& list,
                                                const PlaceholderTable& table) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    if (const auto* plain = std::get_if<std::string>(&entry)) {
      out.push_back(substitute_placeholders(*plain, table));
      continue;
    }
    const auto& conditional = std::get<minecraft::ConditionalArgument>(entry);
    if (!minecraft::library_rules_allow(conditional.rules)) continue;
    if (const auto* one = std::get_if<std::string>(&conditional.value)) {
      out.push_back(substitute_placeholders(*one, table));
    } else {
      for (const auto& v : std::get<std::vector<std::string>>(conditional.value))
        out.push_back(substitute_placeholders(v, table));
    }
  }
  return out;
}

// Keeps the order of the version's list, which matters because Java takes a class from the first
// class path entry that has it.
std::vector<std::string> library_classpath_entries(const std::vector<minecraft::Library>& libraries,
                                                   const std::filesystem::path& data_dir) {
  std::vector<std::string> out;
  const auto library_root = libraries_dir(data_dir);
  for (const auto& library : libraries) {
    if (!minecraft::library_applies(library)) continue;
    auto artifact = minecraft::resolve_library_artifact(library);
    if (!artifact) continue;
    out.push_back((library_root / artifact->path).string());
  }
  return out;
}

LaunchCommand build_launch_arguments(const LaunchInputs& in) {
  const auto& instance = in.instance;
  const auto& version = in.version;
  const auto jar = minecraft::client_jar_path(in.data_dir, instance.minecraft_version);
  std::error_code ec;
  // A failed lookup is treated like a missing file, and the error is thrown before any argument is
  // built.
  if (!std::filesystem::exists(jar, ec) || ec)
    throw CommandError(ErrorKind::not_found,
                       "The Minecraft client is missing. Repair this instance before launching.",
                       "client.jar missing at " + jar.string(), false);

  auto entries = library_classpath_entries(version.libraries, in.data_dir);
  // The client comes last, so a class found both in a library and in the client is loaded from the
  // library.
  entries.push_back(jar.string());
  std::string classpath;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Placed between entries only: Java reads an empty class path entry as the current folder.
    if (i) classpath.append(minecraft::kClasspathSeparator);
    classpath.append(entries[i]);
  }

  const bool offline = in.session.session_type == accounts::SessionType::offline;
  const std::string index_name =
      version.asset_index ? version.asset_index->id : version.assets.value_or("legacy");
  // The same table serves the JVM and the game arguments. Its keys are written bare, as
  // substitute_placeholders adds the "${" and "}".
  PlaceholderTable table{
      {"natives_directory", in.natives_dir.string()},
      {"launcher_name", "TolvarLauncher"},
      {"launcher_version", "0.1.0"},
      {"classpath", classpath},
      {"auth_player_name", in.session.profile.name},
      {"version_name", version.id},
      {"game_directory", instance.game_dir},
      {"assets_root", assets_dir(in.data_dir).string()},
      {"assets_index_name", index_name},
      {"auth_uuid", in.session.profile.id},
      {"auth_access_token", access_token_text(in.session)},
      {"clientid", "tolvar-launcher"},
      {"auth_xuid", "0"},
      {"user_type", offline ? "legacy" : "msa"},
      {"version_type", "Tolvar Launcher"},
      {"user_properties", "{}"},
      {"auth_session", auth_session_text(in.session)},
      {"game_assets", in.game_assets_dir
                          ? in.game_assets_dir->string()
                          : (asset_virtual_dir(in.data_dir) / sanitize_file_name(index_name)).string()},
  };

  std::vector<std::string> args;
  auto append = [&args](std::vector<std::string> more) {
    args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (version.arguments) {
    append(evaluate_argument_list(version.arguments->jvm, table));
  }
  // Older version files (and loader files built on them) carry no class path among their JVM arguments.
  if (std::find(args.begin(), args.end(), "-cp") == args.end() &&
      std::find(args.begin(), args.end(), "-classpath") == args.end()) {
    // Added only when the evaluated arguments hold no class path option, so that the class path
    // isn't given twice.
    append({"-Djava.library.path=" + in.natives_dir.string(), "-cp", classpath});
  }
  // The version's own log4j configuration (it closes the remote-code hole of older log4j builds).
  if (const auto log_config = minecraft::log_config_path(in.data_dir, version))
    args.push_back(replace_all(version.logging_client->argument, "${path}", log_config->string()));
  append(memory_flags(instance.memory_mb));
  // Placed after the memory flags because Java takes the last of repeated options: an -Xmx written
  // here overrides the one from memory_mb.
  if (instance.java_args) append(split_whitespace(*instance.java_args));
  // Everything before this is for the JVM, everything after it for the game; a JVM option added
  // later would reach the game instead.
  args.push_back(version.main_class);
  if (version.minecraft_arguments) {
    // Split first and substituted afterwards, so a game folder with a space in its path stays one
    // argument. When this string exists, the version's game list is not used.
    for (auto& piece : split_whitespace(*version.minecraft_arguments))
      args.push_back(substitute_placeholders(std::move(piece), table));
  } else if (version.arguments) {
    append(evaluate_argument_list(version.arguments->game, table));
  }
  // Both sizes are needed; one alone is ignored.
  if (instance.window_width && instance.window_height) {
    append({"--width", std::to_string(*instance.window_width), "--height",
            std::to_string(*instance.window_height)});
  }
  if (in.target_server) {
    if (joins_by_quick_play(version, instance.minecraft_version)) {
      append({"--quickPlayMultiplayer", *in.target_server});
    } else {
      // The older options take host and port apart, so "host:25570" becomes --server host --port
      // 25570, while quick play gets the address unchanged.
      auto [host, port] = split_server_address(*in.target_server);
      append({"--server", std::move(host), "--port", std::move(port)});
    }
  }
  return LaunchCommand{in.java_path, std::move(args), instance.game_dir};
}

// Works on a copy, so the arguments passed in keep the real token. The token is also replaced
// inside longer arguments: "token:abc:id" becomes "token:********:id".
std::vector<std::string> mask_access_token(const std::vector<std::string>& args,
                                           const accounts::AuthSession& session) {
  std::vector<std::string> out = args;
  // The offline text "0" is no secret, and such arguments are returned unchanged.
  if (session.session_type == accounts::SessionType::offline || !session.access_token ||
      session.access_token->empty())
    return out;
  for (auto& arg : out) arg = replace_all(std::move(arg), *session.access_token, "********");
  return out;
}

}  // namespace tolvar::launch
