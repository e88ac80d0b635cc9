/*
 * Carries out the library actions on saved skins: list, add, rename, mark, export and delete. The
 * three ways of adding differ only in how they get the bytes, each with the same size limit, and
 * all end in store_new_saved_skin. Edits of one record go through change_skin, which works inside
 * update_skin_manifest. The image files and the manifest are separate, so the code here has to
 * cope with one lacking its counterpart.
 */
#include "services/skins/skin_library.hpp"

#include <algorithm>
#include <cerrno>

#include "services/skins/skin_http.hpp"
#include "services/skins/skin_intake.hpp"
#include "util/base64.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace tolvar::skins {
namespace {

// Reads at most kMaxSkinBytes of `path`, opened without blocking; throws the too-large error past that,
// filesystem_error on failure or for anything but a regular file.
std::string read_capped(const std::filesystem::path& path) {
  fs::CappedFile file = fs::read_file_capped(path, kMaxSkinBytes);
  if (file.status == fs::CappedFile::Status::too_large) throw skin_too_large_error();
  // Raised as a filesystem_error so that add_saved_skin reports a folder or device like other
  // unreadable files.
  if (file.status == fs::CappedFile::Status::not_regular) fs::throw_errno("not a regular file", path, EINVAL);
  // Returning a member of a local is not moved automatically; without std::move the bytes would be
  // copied.
  return std::move(file.bytes);
}

// The file-system error's own text (without the path) followed by " (<path as given>)".
std::string io_text_with(const std::filesystem::filesystem_error& e, const std::string& path) {
  return error_from_io(e.code()).technical + " (" + path + ")";
}

// Finds the first skin with `skin_id` and changes it; the not-found error when there is none.
void change_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                 const std::string& skin_id, const std::function<void(SavedSkin&)>& change) {
  update_skin_manifest(data_dir, profile_id, [&](SkinManifest& manifest) {
    auto it = std::find_if(manifest.skins.begin(), manifest.skins.end(),
                           [&](const SavedSkin& s) { return s.id == skin_id; });
    // Thrown from inside the callback, so it passes out through update_skin_manifest to the
    // caller.
    if (it == manifest.skins.end()) throw not_found_error("This skin");
    change(*it);
    return true;
  });
}

}  // namespace

Json list_saved_skins(const std::filesystem::path& data_dir, const std::string& profile_id) {
  const SkinManifest manifest = load_skin_manifest(data_dir, profile_id);
  Json skins = Json::array();
  for (const auto& skin : manifest.skins) {
    std::string bytes;
    try {
      bytes = fs::read_file(saved_skin_path(data_dir, profile_id, skin.id));
    } catch (const std::filesystem::filesystem_error& e) {
      log::debug("skins", "saved skin left out of the list: " + std::string(e.what()));
      // One missing or unreadable image must not spoil the whole list. The record stays in the
      // manifest, so `active_id` below can name a skin that the list does not contain.
      continue;
    }
    Json view = saved_skin_json(skin);
    view["data_url"] = "data:image/png;base64," + base64_encode(bytes);
    skins.push_back(std::move(view));
  }
  return Json{{"skins", std::move(skins)}, {"active_id", json::or_null(manifest.active_id)}};
}

SavedSkin add_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                         const std::string& file_path, const std::string& variant,
                         const std::optional<std::string>& name) {
  std::string bytes;
  try {
    bytes = read_capped(file_path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw make_command_error_owned(ErrorKind::file, "Couldn't read that image file.",
                                   io_text_with(e, file_path));
  }
  return store_new_saved_skin(data_dir, profile_id, std::move(bytes), variant, name);
}

SavedSkin add_saved_skin_bytes(const std::filesystem::path& data_dir, const std::string& profile_id,
                               const std::vector<std::uint8_t>& bytes, const std::string& variant,
                               const std::optional<std::string>& name) {
  // Refused before the bytes are copied into a string.
  if (bytes.size() > kMaxSkinBytes) throw skin_too_large_error();
  return store_new_saved_skin(data_dir, profile_id, std::string(bytes.begin(), bytes.end()), variant, name);
}

SavedSkin add_skin_from_url(const std::filesystem::path& data_dir, const std::string& profile_id,
                            const std::string& url, const std::string& variant,
                            const std::optional<std::string>& name) {
  std::string bytes;
  try {
    bytes = fetch_skin_bytes(url);
  } catch (const HttpError& e) {
    // Covers transport failures only. An image past the limit already arrives as a CommandError
    // and is not caught here.
    throw error_from_http(e);
  }
  return store_new_saved_skin(data_dir, profile_id, std::move(bytes), variant, name);
}

void rename_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, const std::optional<std::string>& name) {
  // A missing or blank name clears the stored one, since kept_name answers none for both.
  change_skin(data_dir, profile_id, skin_id, [&](SavedSkin& skin) { skin.name = kept_name(name); });
}

void set_skin_favorite(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, bool favorite) {
  change_skin(data_dir, profile_id, skin_id, [&](SavedSkin& skin) { skin.favorite = favorite; });
}

void export_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id, const std::string& dest_path) {
  std::string bytes;
  // Reading and writing have separate handlers because they mean different things to the user: an
  // unreadable source counts as a skin that does not exist, while a failed write names the
  // destination.
  try {
    bytes = fs::read_file(saved_skin_path(data_dir, profile_id, skin_id));
  } catch (const std::filesystem::filesystem_error& e) {
    log::debug("skins", "export of an unreadable skin: " + std::string(e.what()));
    throw not_found_error("This skin");
  }
  try {
    fs::write_atomic(dest_path, bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    throw make_command_error_owned(ErrorKind::file, "Couldn't save that file.", io_text_with(e, dest_path));
  }
}

void delete_saved_skin(const std::filesystem::path& data_dir, const std::string& profile_id,
                       const std::string& skin_id) {
  std::error_code ec;
  // A file that is already gone sets no error, so deleting twice works. Other failures are only
  // logged, because the record should go even if its image cannot.
  std::filesystem::remove(saved_skin_path(data_dir, profile_id, skin_id), ec);
  if (ec) log::warn("skins", "cannot remove a deleted skin's image: " + ec.message());
  update_skin_manifest(data_dir, profile_id, [&](SkinManifest& manifest) {
    // Unlike change_skin, an unknown id is no error here, and every record with this id is
    // removed, not just the first.
    std::erase_if(manifest.skins, [&](const SavedSkin& s) { return s.id == skin_id; });
    // Keeps the active id from naming a deleted skin. With no active skin the comparison is false
    // and nothing changes.
    if (manifest.active_id == skin_id) manifest.active_id.reset();
    return true;
  });
}

}  // namespace tolvar::skins
