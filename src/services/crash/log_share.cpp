/*
 * Collects an instance's last log and crash report, redacts and shortens them, posts each one to
 * the paste service and returns the links as JSON. share_instance_log gathers the files, the known
 * secrets and the user's folder, then sends each text through redact_log, limit_shared_text and
 * upload_log in that order. Redaction has to come before the cut, because a token split by the cut
 * would no longer match as a whole. Failed uploads surface as CommandError with a message for the
 * user and a technical detail.
 */
#include "services/crash/log_share.hpp"

#include <cctype>
#include <cstdlib>

#include "base/http_profiles.hpp"
#include "services/accounts/session_store.hpp"
#include "services/crash/crash_context.hpp"
#include "services/crash/crash_files.hpp"
#include "util/command_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tolvar::crash {
namespace {

constexpr std::string_view kRemoved = "[token removed]";
constexpr std::string_view kUploadFailed = "Couldn't upload the log. Check your internet connection.";

// Works in one pass from left to right and never rescans what it inserted. An empty `from` would
// match everywhere without advancing, hence the early return. Each hit moves pos past at least one
// byte, so pos == 0 at the end means nothing matched and the text stays as it was.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, pos)) {
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// A byte that would continue a file or folder name ("alice" → "alice2", "alice.old"); anything else, a
// separator included, ends it.
bool continues_name(unsigned char c) {
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so a name that goes on with an
  // accented letter counts as a longer name.
  return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80;
}

// Replaces `folder` where it stands as a whole path: not followed by more of the last component's name.
void replace_folder(std::string& text, std::string_view folder, std::string_view to) {
  if (folder.empty()) return;
  std::string out;
  std::size_t pos = 0;
  // The search resumes one byte further on, because a rejected hit may overlap a valid one; the at
  // < pos test then skips hits inside a stretch already replaced. With folder "/home/al",
  // "/home/al/mods" becomes "~/mods" and "/home/alice" stays.
  for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
    const std::size_t end = at + folder.size();
    if (at < pos || (end < text.size() && continues_name(static_cast<unsigned char>(text[end])))) continue;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = end;
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "eyJ<b64url>.<b64url>.<b64url>" (a signed token's three parts) becomes the removal mark.
void remove_jwts(std::string& text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t at = text.find("eyJ");
  while (at != std::string::npos) {
    std::size_t end = at;
    bool shaped = true;
    // Each of the three parts needs at least one character, and parts two and three need a dot
    // before them. After a missing dot, end may stand one past the text, which the bounds check in
    // the scan below allows for.
    for (int part = 0; part < 3 && shaped; ++part) {
      if (part > 0) {
        if (end >= text.size() || text[end] != '.') shaped = false;
        ++end;
      }
      const std::size_t begin = end;
      while (end < text.size() && is_base64url(text[end])) ++end;
      if (end == begin) shaped = false;
    }
    // An "eyJ" in the middle of a longer base64url run isn't taken as the start of a token; the
    // search then moves on by one byte to try later ones.
    if (shaped && (at == 0 || !is_base64url(text[at - 1]))) {
      out.append(text, pos, at - pos);
      out.append(kRemoved);
      pos = end;
      at = text.find("eyJ", end);
    } else {
      at = text.find("eyJ", at + 1);
    }
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// "C:\Users\alice\" gives "alice". A folder made only of separators gives an empty string, which
// the caller has to check for.
std::string last_component(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  const std::size_t cut = folder.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? folder : folder.substr(cut + 1));
}

std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  const std::string text(value);
  // A value that the lossy UTF-8 conversion would change is treated as unset.
  if (utf8::lossy(text) != text) return std::nullopt;
  return text;
}

std::vector<std::string> redaction_secrets(CrashContext& ctx, std::string_view instance_id) {
  std::vector<std::string> secrets;
  const auto add = [&](const std::optional<std::string>& token) {
    // Very short values are left out, since replacing them everywhere would also hit ordinary log
    // text.
    if (token && token->size() >= 8) secrets.push_back(*token);
  };
  // Every token the store held in this run, so an account removed since is still scrubbed.
  for (const auto& token : ctx.session_store->tokens_seen()) add(token);
  // The running game and the last exit keep their own secrets, which are added to the store's
  // tokens. The same token may be listed more than once.
  const std::string id(instance_id);
  if (auto game = ctx.running_games->get_running_game(id))
    for (const auto& s : game->secrets) add(s);
  if (auto exit = ctx.running_games->get_last_exit(id))
    for (const auto& s : exit->secrets) add(s);
  return secrets;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

struct PasteReply {
  bool success = false;
  std::optional<std::string> url;
  std::optional<std::string> error;
};

// "success" is required, while the link and the error text may be absent. Unreadable JSON or a
// missing "success" raises JsonError, which upload_log turns into a parse error.
PasteReply read_paste_reply(const std::string& body) {
  const Json value = json::parse_strict(body);
  PasteReply reply;
  reply.success = json::as_bool(json::require(value, "success"));
  reply.url = json::optional_string(value, "url");
  reply.error = json::optional_string(value, "error");
  return reply;
}

bool is_blank(std::string_view text) {
  return utf8::trim(text).empty();
}

}  // namespace

std::string redact_log(std::string text, const std::vector<std::string>& secrets,
                       const std::optional<std::string>& user_folder) {
  // Exact secrets go first, while the text is unchanged: a secret that contains a JWT plus more
  // text would no longer match after remove_jwts.
  for (const auto& secret : secrets) replace_all(text, secret, kRemoved);
  remove_jwts(text);
  // The minimum length keeps values such as "/" or "C:\" from being replaced all over the log.
  if (user_folder && user_folder->size() >= 4) {
    std::string folder = *user_folder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    replace_folder(text, folder, "~");
    // Second round for the same folder written with forward slashes, so "C:/Users/alice" is caught
    // as well as "C:\Users\alice".
    for (char& c : folder)
      if (c == '\\') c = '/';
    replace_folder(text, folder, "~");
    // Catches the user's name under another root than the folder itself: with "D:\Profiles\alice",
    // the text "C:\Users\alice\mods" becomes "C:\Users\~\mods". The closing separator in both
    // forms keeps "alice2" untouched.
    const std::string name = last_component(*user_folder);
    if (!name.empty()) {
      replace_all(text, "\\Users\\" + name + "\\", "\\Users\\~\\");
      replace_all(text, "/home/" + name + "/", "/home/~/");
    }
  }
  return text;
}

std::string limit_shared_text(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final line feed doesn't produce an extra empty line, and CRLF endings become "\n":
  // "a\r\nb\n" comes out as "a\nb".
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool has_end = end != std::string_view::npos;
    if (!has_end) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (has_end && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  // With 20,005 lines the first one kept is index 5; the end of a log is the part that is kept.
  const std::size_t first = lines.size() > kSharedLineLimit ? lines.size() - kSharedLineLimit : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  if (out.size() > kSharedByteLimit) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the start moves forward past them.
    // The result may begin in the middle of a line.
    std::size_t start = out.size() - kSharedByteLimit;
    while (start < out.size() && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) ++start;
    out.erase(0, start);
  }
  return out;
}

std::optional<std::string> read_user_folder() {
  if (auto profile = usable_env("USERPROFILE")) return profile;
  return usable_env("HOME");
}

Json upload_metadata(const instance::MinecraftInstance& instance) {
  std::string loader(instance::loader_name(instance.loader));
  if (instance.loader_version) loader += " " + *instance.loader_version;
  const std::string memory =
      instance.memory_mb ? std::to_string(*instance.memory_mb) + " MB" : "Java default";
  Json rows = Json::array();
  for (const auto& [key, label, value] :
       {std::tuple<std::string, std::string, std::string>{"launcher", "Launcher", "Tolvar Launcher 0.2.2"},
        {"minecraft", "Minecraft", instance.minecraft_version},
        {"loader", "Loader", loader},
        {"memory", "Memory", memory}}) {
    Json row = Json::object();
    row["key"] = key;
    row["label"] = label;
    row["value"] = value;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string upload_log(const HttpClient& client, std::string_view base, const std::string& text,
                       const Json& metadata) {
  Json body = Json::object();
  body["content"] = text;
  body["metadata"] = metadata;
  body["source"] = "Tolvar Launcher";
  HttpRequest request;
  request.method = "POST";
  request.url = url_join(base, "/1/log");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::dump_compact(body);
  // Error statuses come back as ordinary responses, so the service's own error text in the body
  // can still be read.
  request.error_for_status = false;
  HttpResponse response;
  try {
    response = client.send(request);
  } catch (const HttpError& e) {
    // Being offline keeps the shared HTTP error mapping; timeouts and other transport failures get
    // the upload message, with the transport's text as detail.
    if (e.kind == HttpErrorKind::offline) throw error_from_http(e);
    throw CommandError(e.kind == HttpErrorKind::timeout ? ErrorKind::timeout : ErrorKind::network,
                       std::string(kUploadFailed), e.text);
  }
  PasteReply reply;
  try {
    reply = read_paste_reply(response.body);
  } catch (const JsonError& e) {
    log::warn("crash", "paste reply unreadable: " + e.describe_without_values());
    throw CommandError(ErrorKind::parse, std::string(kUploadFailed),
                       "HTTP " + status_text(response.status) + ": " + e.what());
  }
  // The reply body decides here, not the HTTP status: both success and a link are needed. Anything
  // else falls through to the http_status error below, which carries the status and the service's
  // error text.
  if (reply.success && reply.url) {
    if (!reply.url->starts_with("https://"))
      throw CommandError(ErrorKind::parse, std::string(kUploadFailed),
                         "HTTP " + status_text(response.status) + ": the paste link is not https");
    return *reply.url;
  }
  CommandError error(ErrorKind::http_status, std::string(kUploadFailed),
                     "HTTP " + status_text(response.status) + ": " + reply.error.value_or(""));
  error.http_status = response.status;
  throw error;
}

Json share_instance_log(CrashContext& ctx, std::string_view instance_id) {
  const auto instance = instance::find_instance(*ctx.instance_store, instance_id);
  const auto last_exit = ctx.running_games->get_last_exit(instance.id);
  const CrashFiles files = find_crash_files(instance, *ctx.running_games, last_exit);
  const bool log_blank = is_blank(files.log);
  // Either text alone is enough to go on, so a blank log is an error only when there is no crash
  // report.
  if (log_blank && !files.crash_report)
    throw make_command_error(ErrorKind::not_found, "There's no log to share yet. Launch the game first.",
                             "share_instance_log: no log or crash report");
  const auto secrets = redaction_secrets(ctx, instance.id);
  const auto user_folder = read_user_folder();
  // Held in an optional so that a failure to construct it can be caught here while the client
  // stays usable for both uploads below.
  std::optional<HttpClient> client;
  try {
    client.emplace(paste_http_profile());
  } catch (const std::exception& e) {
    throw CommandError("Couldn't upload the log.", e.what());
  }
  const Json metadata = upload_metadata(instance);
  const auto share = [&](const std::string& text) {
    return upload_log(*client, ctx.endpoints.paste, limit_shared_text(redact_log(text, secrets, user_folder)),
                      metadata);
  };
  Json out = Json::object();
  // A blank log or an absent crash report gives null for its link. The uploads run one after the
  // other, and if the second throws, the first link isn't returned.
  out["log_url"] = log_blank ? Json(nullptr) : Json(share(files.log));
  out["crash_report_url"] = files.crash_report ? Json(share(files.crash_report->text)) : Json(nullptr);
  return out;
}

}  // namespace tolvar::crash
