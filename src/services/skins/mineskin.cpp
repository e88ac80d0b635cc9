/*
 * Uploads a saved skin's PNG to MineSkin and records the reference that comes back in the
 * profile's manifest. sync_skin_to_mineskin checks the session, the skin, a stored reference and
 * the key in that order, then builds the form, sends it and hands status and body to
 * read_mineskin_response, which makes a MineSkinRef or a CommandError of them. The manifest is
 * read before the upload and changed after it, with the skin looked up a second time because the
 * library can change while the request runs.
 */
#include "services/skins/mineskin.hpp"

#include <algorithm>
#include <cstdlib>

#include "services/accounts/session_store.hpp"
#include "services/skins/skin_http.hpp"
#include "services/skins/skin_intake.hpp"
#include "services/skins/skins_context.hpp"
#include "util/clock.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

#ifndef TOLVAR_MINESKIN_API_KEY
// Keeps the file compiling when the build passes no macro of this name.
#define TOLVAR_MINESKIN_API_KEY ""
#endif

namespace tolvar::skins {
namespace {

// A missing key and a JSON null both give nullptr. The pointer leads into `object`, so it must not
// outlive that document.
const Json* present(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The reference of a 2xx reply; JsonError when it is not a generate reply, nullopt when it holds no skin.
std::optional<MineSkinRef> read_generate_response(std::string_view body, std::string_view sent_variant,
                                                  std::uint64_t uploaded_at) {
  const Json doc = json::parse_strict(body);
  json::expect_object(doc);
  const Json* skin = present(doc, "skin");
  // A well-formed reply without a skin is kept apart from a malformed one, because the caller
  // words the two failures differently.
  if (!skin) return std::nullopt;
  json::expect_object(*skin);
  MineSkinRef ref;
  ref.uuid = json::as_string(json::require(*skin, "uuid"));
  std::string variant;
  // The variant may be missing, but one that is there must be text; even null goes to
  // json::as_string here, unlike the skin member above.
  if (auto it = skin->find("variant"); it != skin->end()) variant = json::as_string(*it);
  const Json& texture = json::require(*skin, "texture");
  const Json& urls = json::require(texture, "url");
  ref.url = json::as_string(json::require(urls, "skin"));
  // Anything but the two known names falls back to what was sent, including the empty string left
  // by a missing member. A reply variant of "unknown" after sending "slim" is stored as "slim".
  ref.variant = variant == "slim" || variant == "classic" ? variant : std::string(sent_variant);
  ref.uploaded_at = uploaded_at;
  return ref;
}

// The first entry's message of an error reply; empty when the body is no such reply.
std::string first_error_message(std::string_view body) {
  // The message only improves the wording of an error already being reported, so a body that
  // cannot be read is logged and answered with an empty string instead of raising a second error.
  try {
    const Json doc = json::parse_strict(body);
    json::expect_object(doc);
    auto errors = doc.find("errors");
    if (errors == doc.end()) return {};
    json::expect_array(*errors);
    if (errors->empty()) return {};
    const Json& first = errors->front();
    json::expect_object(first);
    auto message = first.find("message");
    return message == first.end() ? std::string() : json::as_string(*message);
  } catch (const JsonError& e) {
    log::debug("skins", "MineSkin error reply not read: " + e.describe_without_values());
    return {};
  }
}

}  // namespace

std::string configured_mineskin_api_key() {
  // Read from the environment on each call and copied out trimmed, so " abc " gives "abc" and a
  // variable holding only spaces counts as unset.
  if (const char* env = std::getenv("TOLVAR_MINESKIN_API_KEY"); env && !utf8::trim(env).empty()) {
    return std::string(utf8::trim(env));
  }
  return std::string(utf8::trim(TOLVAR_MINESKIN_API_KEY));
}

// Sorts the reply by status: 429, then 2xx, then the refusals that have their own wording, then
// the rest. Each branch either returns or throws, except a 400 without a readable message, which
// falls through to the general error at the end.
MineSkinRef read_mineskin_response(std::uint16_t status, std::string_view body, std::string_view sent_variant,
                                   std::uint64_t uploaded_at) {
  const std::string detail = std::to_string(status) + " from MineSkin: " + std::string(body);
  if (status == 429) {
    throw http_status_error(status, "MineSkin is rate-limiting uploads. Wait a minute and try again.", detail,
                            true);
  }
  if (status >= 200 && status <= 299) {
    std::optional<MineSkinRef> ref;
    // JsonError is turned into CommandError here, so callers have one error type to handle.
    try {
      ref = read_generate_response(body, sent_variant, uploaded_at);
    } catch (const JsonError& e) {
      throw error_from_json(e);
    }
    if (!ref) {
      throw CommandError(ErrorKind::parse, "MineSkin didn't return a skin. Try again.",
                         "no `skin` in generate response: " + std::string(body), true);
    }
    return *ref;
  }
  if (status == 400) {
    // Only a 400 shows the service's own words. A body of {"errors":[{"message":"Bad image"}]}
    // ends the text with "Bad image", while an empty errors array leads to the general upload
    // error below.
    if (std::string message = first_error_message(body); !message.empty()) {
      throw http_status_error(status, "MineSkin couldn't use that skin: " + message, detail);
    }
  }
  if (status == 401 || status == 403) {
    throw http_status_error(status, "MineSkin rejected the launcher's API key.", detail);
  }
  // MineSkin's own trouble may pass; another refusal would only repeat.
  throw http_status_error(status, "Couldn't upload that skin to MineSkin.", detail, status >= 500);
}

MineSkinRef sync_skin_to_mineskin(SkinsContext& ctx, const std::string& profile_id,
                                  const std::string& skin_id, bool force) {
  const auto session = accounts::get_active_session(ctx.accounts);
  if (!session || session->session_type != accounts::SessionType::offline) {
    throw make_command_error(ErrorKind::invalid_input, "Uploading to MineSkin is only for offline accounts.",
                             "sync_skin_to_mineskin called without an offline session");
  }
  // A snapshot taken before the upload. The name, the variant and the stored reference used below
  // come from it.
  const SkinManifest manifest = load_skin_manifest(ctx.data_dir, profile_id);
  auto skin = std::find_if(manifest.skins.begin(), manifest.skins.end(),
                           [&](const SavedSkin& s) { return s.id == skin_id; });
  if (skin == manifest.skins.end()) throw not_found_error("This skin");
  // Answered before the key is looked at, so a skin uploaded earlier still has its reference when
  // no key is configured.
  if (skin->mineskin && !force) return *skin->mineskin;
  if (ctx.mineskin_api_key.empty()) {
    throw make_command_error(ErrorKind::unsupported,
                             "Uploading to MineSkin isn't set up in this build of the launcher.",
                             "mineskin api key not configured");
  }

  std::string png;
  try {
    png = fs::read_file(saved_skin_path(ctx.data_dir, profile_id, skin_id));
  } catch (const std::filesystem::filesystem_error& e) {
    log::debug("skins", "MineSkin upload of an unreadable skin: " + std::string(e.what()));
    throw not_found_error("This skin");
  }
  // Taken before the request, so the stored time is when the upload began, not when the answer
  // came.
  const std::uint64_t uploaded_at = unix_seconds_now();
  // Normalised first, so the fallback in read_generate_response is either "slim" or "classic",
  // whatever the manifest holds.
  const std::string variant = stored_variant(skin->variant);
  MultipartForm form = add_form_text({}, "variant", variant);
  form = add_form_text(std::move(form), "visibility", "unlisted");
  form = add_form_file(std::move(form), "file", std::move(png), "skin.png", "image/png");
  if (skin->name) {
    // The blank test looks at the cut text, not the whole name: 20 spaces followed by "Knight"
    // sends no name field. The cut is sent untrimmed.
    std::string cut = utf8::truncate_chars(*skin->name, 20);
    if (!utf8::trim(cut).empty()) form = add_form_text(std::move(form), "name", std::move(cut));
  }

  HttpRequest request;
  request.method = "POST";
  request.url = url_join(ctx.endpoints.mineskin, "/v2/generate");
  request.headers.emplace_back("Authorization", "Bearer " + ctx.mineskin_api_key);
  request.form = std::move(form);
  // Refusals must come back as ordinary replies, since read_mineskin_response needs both their
  // status and their body.
  request.error_for_status = false;
  const HttpClient client(mineskin_profile());
  HttpResponse reply;
  try {
    reply = client.send(request);
  } catch (const HttpError& e) {
    throw error_from_http(e);
  }
  const MineSkinRef ref = read_mineskin_response(static_cast<std::uint16_t>(reply.status),
                                                 utf8::lossy(reply.body), variant, uploaded_at);
  update_skin_manifest(ctx.data_dir, profile_id, [&](SkinManifest& current) {
    auto it = std::find_if(current.skins.begin(), current.skins.end(),
                           [&](const SavedSkin& s) { return s.id == skin_id; });
    // The skin may have been deleted during the upload. The callback then reports no change, and
    // the caller still gets the new reference.
    if (it == current.skins.end()) return false;
    it->mineskin = ref;
    return true;
  });
  return ref;
}

}  // namespace tolvar::skins
