/*
 * Finds the skin a public profile wears and imports another player's skin by user name. An import
 * runs as a chain: the name gives an id, the id a profile record, the record a texture address,
 * and the address the image, which is stored last. The profile record is nested, a JSON reply
 * whose "textures" property is base64 text holding a second JSON document, so read_profile_skin
 * decodes in two stages. JSON, base64 and transport failures leave here as CommandError.
 */
#include "services/skins/profile_lookup.hpp"

#include "services/skins/skin_http.hpp"
#include "services/skins/skin_intake.hpp"
#include "util/base64.hpp"
#include "util/command_error.hpp"

namespace tolvar::skins {
namespace {

// A GET through a new skin-API client; transport failures become error_from_http.
HttpResponse get_public(const std::string& url) {
  const HttpClient client(skin_api_profile());
  HttpRequest request;
  request.url = url;
  // Replies of any status are returned, so callers must check it before they read the body; this
  // lets them give a 404 its own wording.
  request.error_for_status = false;
  try {
    return client.send(request);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
}

// A reply body that is not the expected record: the client's decode failure, reported like a transfer fault.
[[noreturn]] void throw_decode_failure(const JsonError& e) {
  throw error_from_http(
      HttpError(HttpErrorKind::other, "error decoding response body: " + error_from_json(e).technical));
}

// Treats null like a missing key. The pointer leads into `object` and is valid only while that
// document lives.
const Json* present_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The first "textures" property's value of a profile reply, or none.
std::optional<std::string> textures_property(std::string_view body) {
  try {
    const Json doc = json::parse_strict(body);
    json::expect_object(doc);
    std::optional<std::string> found;
    // A reply without "properties" simply has no textures, but one where it is something other
    // than an array is a decode failure.
    if (auto it = doc.find("properties"); it != doc.end()) {
      json::expect_array(*it);
      for (const auto& property : *it) {
        // Properties of other names and shapes are not ours to judge; only "textures" must be text.
        const Json* name = property.is_object() ? present_member(property, "name") : nullptr;
        // Once a value is found, later "textures" entries are skipped without being checked, so
        // the first one decides.
        if (!name || !name->is_string() || *name != "textures" || found) continue;
        const Json* value = present_member(property, "value");
        if (!value || !value->is_string())
          throw make_command_error(ErrorKind::parse, "Couldn't read this profile's skin data.",
                                   "textures property value is not text");
        found = value->get<std::string>();
      }
    }
    return found;
  } catch (const JsonError& e) {
    throw_decode_failure(e);
  }
}

CurrentSkin read_textures_payload(std::string_view payload) {
  try {
    const Json doc = json::parse_strict(payload);
    const Json& textures = json::require(doc, "textures");
    json::expect_object(textures);
    const Json* skin = present_member(textures, "SKIN");
    // No SKIN entry is a normal answer, not an error: the profile has no skin of its own, and the
    // variant is given as "classic".
    if (!skin) return {std::nullopt, "classic"};
    CurrentSkin out{json::as_string(json::require(*skin, "url")), "classic"};
    if (const Json* metadata = present_member(*skin, "metadata")) {
      json::expect_object(*metadata);
      // The variant changes only for exactly "slim": {"metadata":{"model":"slim"}} gives "slim",
      // while missing metadata or another model text leaves "classic". A model that is present but
      // not text is an error.
      if (const Json* model = present_member(*metadata, "model");
          model && json::as_string(*model) == "slim") {
        out.variant = "slim";
      }
    }
    return out;
  } catch (const JsonError& e) {
    throw error_from_json(e);
  }
}

}  // namespace

// A missing address is written as null, so the key is there in both cases.
Json current_skin_json(const CurrentSkin& skin) {
  return Json{{"url", json::or_null(skin.url)}, {"variant", skin.variant}};
}

CurrentSkin read_profile_skin(std::string_view body) {
  const auto textures = textures_property(body);
  // Gives the same result as a payload without a SKIN entry, so callers need to test only `url`.
  if (!textures) return {std::nullopt, "classic"};
  std::string payload;
  try {
    payload = base64_decode_strict(*textures);
  } catch (const Base64Error& e) {
    throw make_command_error(ErrorKind::parse, "Couldn't read this profile's skin data.", e.what());
  }
  return read_textures_payload(payload);
}

CurrentSkin fetch_profile_skin(const Endpoints& endpoints, std::string_view profile_id) {
  const std::string url =
      url_join(endpoints.session_server, "/session/minecraft/profile/" + url_encode(profile_id));
  const HttpResponse reply = get_public(url);
  // get_public does not fail on an error status, so without this test an error page would be
  // parsed as a profile.
  if (reply.status < 200 || reply.status > 299) {
    throw http_status_error(reply.status, "Couldn't load this profile's skin.",
                            status_with_reason(reply.status) + " from " + url);
  }
  return read_profile_skin(reply.body);
}

SavedSkin import_skin_by_username(const Endpoints& endpoints, const std::filesystem::path& data_dir,
                                  const std::string& profile_id, const std::string& username) {
  const std::string url = url_join(endpoints.mojang_api, "/users/profiles/minecraft/" + url_encode(username));
  const HttpResponse reply = get_public(url);
  // Tested before the general status check, because here a 404 means the name is unknown rather
  // than that the lookup failed.
  if (reply.status == 404) {
    throw http_status_error(404, "No player named \"" + username + "\" exists.", "404 from " + url);
  }
  if (reply.status < 200 || reply.status > 299) {
    throw http_status_error(reply.status, "Couldn't look up that username.",
                            status_with_reason(reply.status) + " from " + url);
  }
  std::string id;
  try {
    // The parsed document is a temporary that lives until the end of this statement. The text is
    // copied into `id` within it, so no reference into the document may be kept for later lines.
    id = json::as_string(json::require(json::parse_strict(reply.body), "id"));
  } catch (const JsonError& e) {
    throw_decode_failure(e);
  }
  const CurrentSkin skin = fetch_profile_skin(endpoints, id);
  // The player exists but wears a default skin, so there is no image to import.
  if (!skin.url) {
    throw make_command_error(ErrorKind::not_found, "\"" + username + "\" doesn't have a custom skin.",
                             "no SKIN texture on profile");
  }
  std::string bytes;
  try {
    // The status of the image reply is not looked at, so an error page arrives as plain bytes; the
    // PNG check in store_new_saved_skin refuses it before anything is written.
    bytes = fetch_skin_bytes(*skin.url);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  return store_new_saved_skin(data_dir, profile_id, std::move(bytes), skin.variant, username);
}

}  // namespace tolvar::skins
