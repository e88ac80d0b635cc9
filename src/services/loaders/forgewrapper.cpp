/*
 * Turns a Forge-style installer jar into a version file that starts ForgeWrapper.
 * install_with_forgewrapper downloads the jar to a temporary file, reads it into memory, parses
 * the install profile and then the version entry that the profile points to, keeps the jar among
 * the libraries and fetches the profile's libraries. forgewrapper_version then merges the
 * installer's libraries and arguments into a new record, which build_forgewrapper_version stores.
 * The version file is written last, because its presence is what lets a later install return
 * early.
 */
#include "services/loaders/forgewrapper.hpp"

#include <zip.h>

#include <memory>
#include <system_error>

#include "base/paths.hpp"
#include "services/download/download_manager.hpp"
#include "services/loaders/installer_archive.hpp"
#include "services/loaders/loader_http.hpp"
#include "services/minecraft/inheritance.hpp"
#include "services/minecraft/install.hpp"
#include "services/minecraft/libraries.hpp"
#include "services/minecraft/version_store.hpp"
#include "util/command_error.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#ifndef TOLVAR_FORGEWRAPPER_NAME
// A build can override these four settings. They describe one jar, so they must change together:
// the name fixes the path on disk, and the digest and size go into the version file beside the
// address.
#define TOLVAR_FORGEWRAPPER_NAME "io.github.zekerzhayard:ForgeWrapper:1.6.0"
#endif
#ifndef TOLVAR_FORGEWRAPPER_PATH
#define TOLVAR_FORGEWRAPPER_PATH "/ZekerZhayard/ForgeWrapper/releases/download/1.6.0/ForgeWrapper-1.6.0.jar"
#endif
#ifndef TOLVAR_FORGEWRAPPER_SHA1
#define TOLVAR_FORGEWRAPPER_SHA1 "035a51fe6439792a61507630d89382f621da0f1f"
#endif
#ifndef TOLVAR_FORGEWRAPPER_SIZE
#define TOLVAR_FORGEWRAPPER_SIZE 28679
#endif

namespace tolvar::loaders {
namespace {

namespace stdfs = std::filesystem;
using minecraft::Library;
using minecraft::VersionDetail;

// Libraries with this prefix are neither fetched from the profile nor copied into the version
// file.
constexpr std::string_view kLog4jPrefix = "org.apache.logging.log4j:";
// The ${...} placeholders go into the version file unfilled. The installer's own game arguments
// are appended after this text.
constexpr const char* kLegacyGameArguments =
    "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
    "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
    "--userType ${user_type} --versionType ${version_type}";

// A status that can't be read counts as absent, so the caller goes on to fetch or write the file.
bool exists_at(const stdfs::path& path) {
  std::error_code ec;
  const auto status = stdfs::status(path, ec);
  return !ec && status.type() != stdfs::file_type::not_found;
}

// Relative, without a root and without a ".." part.
bool is_contained(const std::string& path) {
  const stdfs::path p(path);
  if (p.empty() || p.has_root_path()) return false;
  // Whole path parts are compared, so "a..b/c.jar" passes, while "a/../b.jar" is refused even
  // though it would end up inside.
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

struct ZipDeleter {
  // Closes the archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

// The archive reads straight from `bytes` without a copy (the 0 tells libzip not to free the
// buffer), so the string must outlive the returned handle and stay unchanged.
ZipHandle open_zip_buffer(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw CommandError(ErrorKind::parse, "This installer file is corrupted.", text, false);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    // The message is copied before zip_error_fini, which may release the text it points to.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open the archive owns it, and freeing it as well would be a double free.
    zip_source_free(source);
    throw CommandError(ErrorKind::parse, "This installer file is corrupted.", text, false);
  }
  zip_error_fini(&error);
  return ZipHandle(archive);
}

// Opens an entry by its exact name; nothing when it is absent or cannot be opened.
std::unique_ptr<zip_file_t, ZipFileDeleter> open_entry(zip_t* archive, const std::string& name,
                                                       zip_uint64_t& size) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip fills in just the fields flagged in `valid`, so the size may be read only when its bit
  // is set.
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return nullptr;
  size = st.size;
  return std::unique_ptr<zip_file_t, ZipFileDeleter>(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
}

// Reads an opened entry whole as UTF-8 text; throws "A file operation failed." otherwise.
std::string read_entry_text(zip_file_t* file, zip_uint64_t size) {
  std::string text;
  // The size merely avoids regrowth. The loop below reads until zip_fread returns 0, in steps of
  // up to 16 KiB.
  text.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 14];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0)
      throw CommandError(ErrorKind::file, "A file operation failed.", zip_file_strerror(file), false);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Text that the lossy conversion would change holds invalid UTF-8, so comparing the two serves
  // as the validity check.
  if (utf8::lossy(text) != text)
    throw CommandError(ErrorKind::file, "A file operation failed.", "stream did not contain valid UTF-8",
                       false);
  return text;
}

std::optional<std::string> sidecar_sha1(const minecraft::MinecraftService& services, const std::string& url) {
  return minecraft::repository_sha1(services.meta, url);
}

// Best effort: a library that cannot be fetched stays missing.
void fetch_profile_library(const Library& library, const stdfs::path& libraries,
                           const minecraft::MinecraftService& services) {
  if (std::string_view(library.name).starts_with(kLog4jPrefix)) return;
  const auto artifact = minecraft::resolve_library_artifact(library);
  if (!artifact || !is_contained(artifact->path)) return;
  const stdfs::path destination = libraries / artifact->path;
  // A file already in place is kept as it is, so a repeated install doesn't fetch it again.
  if (exists_at(destination)) return;
  std::optional<std::string> sha1 = artifact->sha1;
  if (!sha1) {
    // Without a digest from the profile: https only, checked against the repository's published digest.
    if (!url_allowed(artifact->url)) return;
    sha1 = sidecar_sha1(services, artifact->url);
  }
  // Catching here lets the loop in install_with_forgewrapper go on to the next library after a
  // failure.
  try {
    download::download_file(services.downloads, library.name, std::nullopt,
                            download::DownloadRequest{artifact->url, destination,
                                                      download::FileHash{sha1, {}, {}}, std::nullopt});
  } catch (const std::exception& e) {
    log::warn("loaders", "library " + library.name + " not fetched: " + describe_failure(e));
  }
}

}  // namespace

// The suffix test runs first, so the subtraction can't go below zero. The pattern must match the
// temporary name built in install_with_forgewrapper, or leftover installers are no longer
// recognised.
bool is_unfinished_installer_name(std::string_view name) {
  return name.ends_with(".jar") && is_uuid_v4_text(name.substr(0, name.size() - 4));
}

ForgeWrapperBuild compiled_forgewrapper_build(const std::string& origin) {
  std::string base = origin;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The path setting starts with "/", which is why the origin's trailing slashes were removed.
  return ForgeWrapperBuild{TOLVAR_FORGEWRAPPER_NAME, base + TOLVAR_FORGEWRAPPER_PATH,
                           TOLVAR_FORGEWRAPPER_SHA1, TOLVAR_FORGEWRAPPER_SIZE};
}

std::string install_with_forgewrapper(const ForgeInstallerSpec& loader, const std::string& installer_version,
                                      const std::string& loader_version,
                                      const instance::MinecraftInstance& instance,
                                      const minecraft::MinecraftService& services,
                                      const ForgeWrapperBuild& forgewrapper) {
  const std::string game = instance.minecraft_version;
  // For Forge "47.2.0" on game "1.20.1" this gives "forge-loader-47.2.0-1.20.1".
  const std::string version_id = loader.loader_name + "-loader-" + loader_version + "-" + game;
  if (minecraft::load_local_version(services.meta, version_id)) return version_id;

  const std::string coordinate =
      loader.maven_group + ":" + loader.maven_artifact + ":" + installer_version + ":installer";
  // With installer version "1.20.1-47.2.0" the coordinate is
  // "net.minecraftforge:forge:1.20.1-47.2.0:installer". Its Maven path serves twice: after the
  // base address for the download and below the libraries folder for the kept jar, hence the
  // containment check before either use.
  const auto maven = minecraft::maven_path(coordinate);
  if (!maven || !is_contained(*maven) || !is_plain_version_text(installer_version))
    throw CommandError(ErrorKind::invalid_input, "Couldn't prepare " + loader.loader_name + ".",
                       "bad installer coordinate " + coordinate, false);
  // The game and loader versions name the version file's folder and go into its JVM arguments.
  require_plain_version_text(game);
  require_plain_version_text(loader_version);
  const std::string address = loader.maven_base_url + *maven;

  const stdfs::path data = services.data_dir;
  // A fresh random name keeps simultaneous installs from writing to the same file.
  const stdfs::path temporary = download_temp_dir(data) / (random_uuid_v4() + ".jar");
  try {
    if (!url_allowed(address))
      throw CommandError(ErrorKind::unsupported, "The file could not be downloaded.", "insecure address",
                         false);
    download::download_file(
        services.downloads, loader.loader_name + " installer", std::nullopt,
        download::DownloadRequest{address, temporary,
                                  download::FileHash{sidecar_sha1(services, address), {}, {}}, std::nullopt});
  } catch (const CommandError& e) {
    log::warn("loaders", "installer download failed: " + describe_failure(e));
    // Every CommandError from the block above, the insecure address included, reaches the user as
    // "isn't available"; the real cause goes to the log. Other exception types pass through
    // unchanged.
    throw CommandError(
        ErrorKind::not_found,
        loader.loader_name + " " + loader_version + " isn't available for Minecraft " + game + ".",
        "installer download failed: " + address, false);
  }

  std::string bytes;
  try {
    bytes = fs::read_file(temporary);
  } catch (const stdfs::filesystem_error& e) {
    throw error_from_io(e);
  }
  // The jar is in memory by now, so a failed removal doesn't stop the install.
  std::error_code ignored;
  stdfs::remove(temporary, ignored);

  InstallProfile profile;
  VersionDetail installer;
  {
    // The entries are declared after the archive and so are closed before it. `bytes` lives
    // outside this block and is needed again below.
    ZipHandle archive = open_zip_buffer(bytes);
    zip_uint64_t size = 0;
    auto profile_entry = open_entry(archive.get(), "install_profile.json", size);
    if (!profile_entry)
      throw CommandError(ErrorKind::parse,
                         "This doesn't look like a valid " + loader.loader_name + " installer.",
                         "install_profile.json missing from installer jar", false);
    profile = parse_install_profile(read_entry_text(profile_entry.get(), size));
    profile_entry.reset();

    // The profile decides which entry holds the version, so it has to be parsed first.
    const std::string entry_name = installer_version_entry_name(profile);
    auto version_entry = open_entry(archive.get(), entry_name, size);
    if (!version_entry) throw installer_entry_missing_error(loader.loader_name, entry_name);
    installer = parse_installer_version(read_entry_text(version_entry.get(), size));
  }

  const stdfs::path libraries = libraries_dir(data);
  const stdfs::path kept_installer = libraries / *maven;
  // The jar is kept only after both of its entries have parsed, so a broken download never lands
  // in the libraries folder. An installer already there is left alone.
  if (!exists_at(kept_installer)) {
    try {
      fs::create_dirs(kept_installer.parent_path());
      fs::write_atomic(kept_installer, bytes);
    } catch (const stdfs::filesystem_error& e) {
      throw error_from_io(e);
    }
  }

  for (const Library& library : profile.libraries) fetch_profile_library(library, libraries, services);

  // This must stay the last step: if anything above throws, no version file is written and the
  // next call starts over instead of returning early.
  build_forgewrapper_version(
      ForgeWrapperVersionInputs{loader, forgewrapper, loader_version, game, version_id, installer, libraries,
                                kept_installer, minecraft::client_jar_path(data, game)},
      services);
  return version_id;
}

VersionDetail forgewrapper_version(const ForgeWrapperVersionInputs& in) {
  VersionDetail out;
  out.id = in.version_id;
  out.main_class = kForgeWrapperMainClass;

  Library wrapper;
  wrapper.name = in.forgewrapper.name;
  wrapper.downloads = minecraft::LibraryDownloads{
      minecraft::LibraryArtifact{minecraft::maven_path(wrapper.name), in.forgewrapper.url,
                                 in.forgewrapper.sha1, in.forgewrapper.size},
      std::nullopt};
  out.libraries.push_back(std::move(wrapper));

  const std::string launcher_prefix = in.loader.maven_group + ":" + in.loader.maven_artifact + ":";
  // Each library is taken by value, because the input is const and the loader's own entry gets
  // changed.
  for (Library library : in.installer_version.libraries) {
    if (std::string_view(library.name).starts_with(kLog4jPrefix)) continue;
    // Two colons mean group, artifact and version without a classifier.
    // "net.minecraftforge:forge:1.20.1-47.2.0" becomes "...:launcher", while a name that already
    // ends in ":universal" has three colons and stays.
    if (library.name.starts_with(launcher_prefix) &&
        std::count(library.name.begin(), library.name.end(), ':') == 2) {
      library.name += ":launcher";
      if (auto path = minecraft::maven_path(library.name)) {
        // The old digest and size belonged to the jar without the classifier, so they are left
        // empty for the new address.
        minecraft::LibraryArtifact artifact{*path, in.loader.maven_base_url + *path, std::nullopt,
                                            std::nullopt};
        if (!library.downloads) library.downloads.emplace();
        library.downloads->artifact = std::move(artifact);
      }
    }
    out.libraries.push_back(std::move(library));
  }

  std::string game_arguments = kLegacyGameArguments;
  if (in.installer_version.arguments) {
    for (const auto& argument : in.installer_version.arguments->game) {
      if (const auto* text = std::get_if<std::string>(&argument)) {
        game_arguments += " " + *text;
        continue;
      }
      const auto& conditional = std::get<minecraft::ConditionalArgument>(argument);
      // The rules are evaluated now, at install time, and the outcome is fixed in the version
      // file's text.
      if (!minecraft::library_rules_allow(conditional.rules)) continue;
      if (const auto* one = std::get_if<std::string>(&conditional.value)) {
        game_arguments += " " + *one;
      } else {
        for (const auto& value : std::get<std::vector<std::string>>(conditional.value))
          game_arguments += " " + value;
      }
    }
  }
  if (in.loader.add_fml_arguments) {
    const std::pair<const char*, const std::string*> fml[] = {
        {"--fml.forgeGroup", &in.loader.maven_group},
        {"--fml.forgeVersion", &in.loader_version},
        {"--fml.mcVersion", &in.minecraft_version},
    };
    for (const auto& [flag, value] : fml) {
      // A flag the installer already supplied is not added again, so its value stands. If just
      // "--fml.mcVersion" is present, the group and the Forge version are still appended.
      if (game_arguments.find(flag) == std::string::npos)
        game_arguments += std::string(" ") + flag + " " + *value;
    }
  }

  // Only JVM arguments go into this structure; the game arguments travel as one string in
  // `minecraft_arguments`. The three properties tell ForgeWrapper where the libraries, the kept
  // installer and the client jar are, as paths of this machine, so moving the data folder makes
  // them stale.
  minecraft::Arguments arguments;
  arguments.jvm = {
      minecraft::ArgumentValue("-Dforgewrapper.librariesDir=" + in.libraries_dir.string()),
      minecraft::ArgumentValue("-Dforgewrapper.installer=" + in.installer_file.string()),
      minecraft::ArgumentValue("-Dforgewrapper.minecraft=" + in.client_jar.string()),
  };
  out.arguments = std::move(arguments);
  out.minecraft_arguments = std::move(game_arguments);
  // Whatever this record doesn't set is left to the game's own version file, named here as the
  // parent.
  out.inherits_from = in.minecraft_version;
  return out;
}

void build_forgewrapper_version(const ForgeWrapperVersionInputs& in,
                                const minecraft::MinecraftService& services) {
  std::string text;
  // Serializing can throw JsonError, which is converted here because callers are promised
  // CommandError.
  try {
    text = serialize_version_detail(forgewrapper_version(in));
  } catch (const JsonError& e) {
    throw error_from_json(e);
  }
  minecraft::save_version_json(services.meta, in.version_id, text);
}

}  // namespace tolvar::loaders
