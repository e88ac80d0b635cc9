/*
 * Reads and changes the signed-in account's skin and capes over HTTP, and keeps the local skin
 * library's active entry in line with them. Each operation first obtains a session and its token,
 * then sends one request through send_to_services, which turns transport failures and non-2xx
 * replies into command errors. Listing and cape operations require a session, while selecting or
 * clearing a skin also works without a Microsoft one and then touches only the manifest. In those
 * two the account is changed first and the manifest last, so a refused request leaves the local
 * choice as it was.
 */
#include "services/skins/account_skins.hpp"

#include <algorithm>

#include "services/accounts/sign_in.hpp"
#include "services/skins/skin_http.hpp"
#include "services/skins/skin_intake.hpp"
#include "services/skins/skin_manifest.hpp"
#include "services/skins/skins_context.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace tolvar::skins {
namespace {

// Answers a reference, either into `object` or to the shared empty array, so `object` must outlive
// its use. A missing key counts as an empty list, but a present value still has to be an array.
const Json& array_member(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  auto it = object.find(key);
  if (it == object.end()) return empty;
  json::expect_array(*it);
  return *it;
}

// A listed key that is present must hold a string; absent gives the empty text.
std::string text_or_empty(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : json::as_string(*it);
}

std::string required_text(const Json& object, std::string_view key) {
  return json::as_string(json::require(object, key));
}

// One request to the services API with the bearer token; a 2xx reply is answered, any other status becomes
// map_skin_api_status's error for `action`.
HttpResponse send_to_services(HttpRequest request, const std::string& token, std::string_view action) {
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // With this off, a reply such as 404 comes back as a normal response, so its status and body can
  // go into the mapped error below.
  request.error_for_status = false;
  const HttpClient client(skin_api_profile());
  HttpResponse reply;
  try {
    reply = client.send(request);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  if (reply.status < 200 || reply.status > 299) throw map_skin_api_status(reply.status, reply.body, action);
  return reply;
}

HttpRequest services_request(const SkinsContext& ctx, std::string method, std::string_view path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = url_join(ctx.endpoints.minecraft_services, path);
  return request;
}

// GET /minecraft/profile for the active Microsoft account, read as the profile reply.
ProfileCapesResponse fetch_profile(SkinsContext& ctx, std::string_view action) {
  // The token is settled before the request is built, so a missing session or token fails without
  // contacting the service.
  const std::string token = require_minecraft_token(require_fresh_session(ctx));
  HttpResponse reply = send_to_services(services_request(ctx, "GET", "/minecraft/profile"), token, action);
  try {
    return parse_profile_skins(reply.body);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
}

// The reply body is dropped: returning without an exception is the only sign of success.
void send_account_change(SkinsContext& ctx, HttpRequest request, std::string_view action) {
  const std::string token = require_minecraft_token(require_fresh_session(ctx));
  send_to_services(std::move(request), token, action);
}

}  // namespace

accounts::AuthSession require_fresh_session(SkinsContext& ctx) {
  auto session = accounts::ensure_fresh_session(ctx.accounts);
  if (!session) {
    throw make_command_error(ErrorKind::auth, "Sign in with a Microsoft account to use this.",
                             "no active session");
  }
  return std::move(*session);
}

std::string require_minecraft_token(const accounts::AuthSession& session) {
  if (!session.access_token) {
    throw make_command_error(ErrorKind::auth, "Sign in with a Microsoft account to manage your skin.",
                             "no minecraft access token on session");
  }
  return *session.access_token;
}

// Id, state and url are required in each entry, while alias and variant may be absent and become
// empty text. One malformed entry fails the whole reply rather than being skipped. JSON errors are
// rethrown as HttpError, which fetch_profile then converts like a transport failure.
ProfileCapesResponse parse_profile_skins(std::string_view body) {
  try {
    const Json doc = json::parse_strict(body);
    json::expect_object(doc);
    ProfileCapesResponse out;
    for (const auto& cape : array_member(doc, "capes")) {
      out.capes.push_back(RawCape{required_text(cape, "id"), required_text(cape, "state"),
                                  required_text(cape, "url"), text_or_empty(cape, "alias")});
    }
    for (const auto& skin : array_member(doc, "skins")) {
      out.skins.push_back(RawAccountSkin{required_text(skin, "id"), required_text(skin, "state"),
                                         required_text(skin, "url"), text_or_empty(skin, "variant")});
    }
    return out;
  } catch (const JsonError& e) {
    throw HttpError(HttpErrorKind::other, "error decoding response body: " + error_from_json(e).technical);
  }
}

// `action` is a verb phrase that must fit after "Couldn't": "load your capes" with status 500
// gives "Couldn't load your capes." The same phrase goes into the technical text. Statuses 429 and
// 401 get their own messages because the user can act on them by waiting or signing in.
CommandError map_skin_api_status(long status, std::string_view body, std::string_view action) {
  std::string technical =
      status_with_reason(status) + " from " + std::string(action) + ": " + utf8::lossy(body);
  if (status == 429) {
    return http_status_error(status, "Mojang is rate-limiting requests. Wait a minute and try again.",
                             std::move(technical), true);
  }
  if (status == 401) {
    return http_status_error(status, "Your session has expired. Sign in again to continue.",
                             std::move(technical));
  }
  return http_status_error(status, "Couldn't " + std::string(action) + ".", std::move(technical));
}

Json list_account_skins(SkinsContext& ctx) {
  const ProfileCapesResponse profile = fetch_profile(ctx, "load your account's skins");
  Json out = Json::array();
  for (const auto& skin : profile.skins) {
    // Letter case is ignored, so "SLIM" counts as slim; an empty or unknown variant is listed as
    // classic.
    const bool slim = skin.variant.size() == 4 && utf8::iequals_ascii(skin.variant, "slim");
    out.push_back(Json{{"id", skin.id},
                       {"url", skin.url},
                       {"variant", slim ? "slim" : "classic"},
                       {"active", skin.state == "ACTIVE"}});
  }
  return out;
}

Json list_owned_capes(SkinsContext& ctx) {
  const ProfileCapesResponse profile = fetch_profile(ctx, "load your capes");
  Json out = Json::array();
  for (const auto& cape : profile.capes) {
    // An alias that is empty or only white space is shown as "Cape". Trimming serves the test
    // alone; other aliases are passed on untrimmed.
    out.push_back(Json{{"id", cape.id},
                       {"alias", utf8::trim(cape.alias).empty() ? std::string("Cape") : cape.alias},
                       {"url", cape.url},
                       {"active", cape.state == "ACTIVE"}});
  }
  return out;
}

// The id is not checked against the owned capes first; a refusal shows up as the reply's status
// and is mapped to an error.
void set_active_cape(SkinsContext& ctx, const std::string& cape_id) {
  HttpRequest request = services_request(ctx, "PUT", "/minecraft/profile/capes/active");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::dump_compact(Json{{"capeId", cape_id}});
  send_account_change(ctx, std::move(request), "equip that cape");
}

void clear_active_cape(SkinsContext& ctx) {
  send_account_change(ctx, services_request(ctx, "DELETE", "/minecraft/profile/capes/active"),
                      "remove your cape");
}

void select_saved_skin(SkinsContext& ctx, const std::string& profile_id, const std::string& skin_id) {
  // The optional session is used directly instead of require_fresh_session, because having no
  // active account is not an error here.
  const auto session = accounts::ensure_fresh_session(ctx.accounts);
  const SkinManifest manifest = load_skin_manifest(ctx.data_dir, profile_id);
  // Looking the skin up before any request means an unknown id changes neither the account nor the
  // manifest. The iterator points into the local manifest copy, which stays alive until the
  // variant is read for the upload.
  auto skin = std::find_if(manifest.skins.begin(), manifest.skins.end(),
                           [&](const SavedSkin& s) { return s.id == skin_id; });
  if (skin == manifest.skins.end()) throw not_found_error("This skin");

  if (session && session->session_type == accounts::SessionType::microsoft) {
    std::string png;
    try {
      // The image is read in full before anything is sent, so an unreadable file ends the call
      // with the account unchanged.
      png = fs::read_file(saved_skin_path(ctx.data_dir, profile_id, skin_id));
    } catch (const std::filesystem::filesystem_error& e) {
      throw error_from_io(e);
    }
    const std::string token = require_minecraft_token(*session);
    HttpRequest request = services_request(ctx, "POST", "/minecraft/profile/skins");
    request.form = add_form_file(add_form_text({}, "variant", stored_variant(skin->variant)), "file",
                                 std::move(png), "skin.png", "image/png");
    send_to_services(std::move(request), token, "update your skin");
  }
  // Reloaded under the lock, so library changes made during the upload stay.
  update_skin_manifest(ctx.data_dir, profile_id, [&](SkinManifest& current) {
    current.active_id = skin_id;
    return true;
  });
}

// For a Microsoft session the account is reset first; if that throws, active_id keeps its value
// and the call can be repeated. The saved skins themselves stay in the manifest, and only the
// active mark is removed.
void clear_active_skin(SkinsContext& ctx, const std::string& profile_id) {
  const auto session = accounts::ensure_fresh_session(ctx.accounts);
  if (session && session->session_type == accounts::SessionType::microsoft) {
    const std::string token = require_minecraft_token(*session);
    send_to_services(services_request(ctx, "DELETE", "/minecraft/profile/skins/active"), token,
                     "reset your skin");
  }
  update_skin_manifest(ctx.data_dir, profile_id, [](SkinManifest& current) {
    current.active_id.reset();
    return true;
  });
}

}  // namespace tolvar::skins
