/*
 * Reads instances from the launcher's SQLite database, app.db, opened read-only.
 * discover_modrinth_app_instances opens the file, prepares one query and steps through its rows;
 * text_column checks the values of each row and profile_game_dir checks its folder. A row that
 * fails is skipped on its own, while a database that cannot be opened or queried gives an empty
 * list. The database and statement handles are owned by unique_ptrs whose declaration order
 * decides the order of release.
 */
#include <sqlite3.h>

#include <memory>
#include <system_error>

#include "services/import/app_instances.hpp"
#include "services/import/folder_facts.hpp"
#include "util/log.hpp"
#include "util/path_guard.hpp"
#include "util/utf8.hpp"

namespace tolvar::import {

namespace stdfs = std::filesystem;
using instance::LoaderKind;

// The column order is fixed by the reading loop, which fetches the values by index from 0 (name)
// to 4 (loader_version). The inner join leaves out instances without a matching applied content
// set.
const std::string_view kModrinthAppQuery =
    "\n"
    "        SELECT i.name, i.path, cs.game_version, cs.loader, cs.loader_version\n"
    "        FROM instances i\n"
    "        JOIN instance_content_sets cs ON cs.id = i.applied_content_set_id\n"
    "    ";

namespace {

// How long SQLite keeps retrying a locked database before it reports it as busy.
constexpr int kBusyTimeoutMs = 5000;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// A column stored as text that is valid UTF-8.
std::optional<std::string> text_column(sqlite3_stmt* stmt, int column) {
  // The type is checked before the text is fetched, because sqlite3_column_text would convert a
  // number to text and hide the mismatch.
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // The length is asked for after the text, and the bytes are copied at once because SQLite's
  // pointer does not outlast the next step.
  std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  if (utf8::lossy(text) != text) return std::nullopt;
  return text;
}

// The game folder of a row: a relative path without "..", naming a folder that lies below profiles/ once
// links are resolved. A crafted database cannot point the import at any other folder.
std::optional<stdfs::path> profile_game_dir(const stdfs::path& profiles, const std::string& stored) {
  const stdfs::path relative(stored);
  // An absolute path would replace `profiles` in the join below.
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  const stdfs::path dir = profiles / relative;
  if (!is_folder(dir)) return std::nullopt;
  std::error_code ec;
  const stdfs::path real_profiles = stdfs::canonical(profiles, ec);
  if (ec) return std::nullopt;
  const stdfs::path real_dir = stdfs::canonical(dir, ec);
  // Both sides are resolved first, since `profiles` may itself be reached through a link. Equality
  // is refused too: a stored "." passes the checks above but names the whole profiles folder.
  if (ec || real_dir == real_profiles || !lexically_within(real_profiles, real_dir)) return std::nullopt;
  // The unresolved path is returned, so its parent is still the folder that listed it;
  // scanned_place relies on that at import.
  return dir;
}

}  // namespace

// The match is exact and case-sensitive. Any other text gives vanilla, so an unknown loader does
// not drop the row.
LoaderKind modrinth_app_loader(std::string_view text) {
  if (text == "fabric") return LoaderKind::fabric;
  if (text == "forge") return LoaderKind::forge;
  if (text == "neoforge") return LoaderKind::neoforge;
  if (text == "quilt") return LoaderKind::quilt;
  return LoaderKind::vanilla;
}

std::vector<DiscoveredInstance> discover_modrinth_app_instances(const stdfs::path& root) {
  std::vector<DiscoveredInstance> out;
  const stdfs::path database = root / "app.db";
  std::error_code type_ec;
  // SQLite would block opening a FIFO; only a regular file is read.
  if (stdfs::status(database, type_ec).type() != stdfs::file_type::regular) return out;
  // SQLite takes the file name as UTF-8, so a path that is not valid UTF-8 is passed over.
  if (utf8::lossy(database.native()) != database.native()) return out;

  sqlite3* raw_db = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
  // Owned before the result is checked, because a failed open can still return a handle that must
  // be closed.
  std::unique_ptr<sqlite3, CloseDb> db(raw_db);
  if (rc != SQLITE_OK) {
    log::debug("import", std::string("app.db passed over: ") + sqlite3_errstr(rc));
    return out;
  }
  // Set before the query is prepared, since preparing reads the schema and can already meet a
  // lock.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

  sqlite3_stmt* raw_stmt = nullptr;
  rc = sqlite3_prepare_v2(db.get(), kModrinthAppQuery.data(), static_cast<int>(kModrinthAppQuery.size()),
                          &raw_stmt, nullptr);
  // Declared after `db` so that it is finalized first; sqlite3_close refuses to close a connection
  // with an open statement.
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(raw_stmt);
  if (rc != SQLITE_OK) {
    log::debug("import", std::string("app.db passed over: ") + sqlite3_errmsg(db.get()));
    return out;
  }

  const stdfs::path profiles = root / "profiles";
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    auto name = text_column(stmt.get(), 0);
    auto path = text_column(stmt.get(), 1);
    auto game_version = text_column(stmt.get(), 2);
    auto loader = text_column(stmt.get(), 3);
    std::optional<std::string> loader_version;
    // NULL is a legal loader version, while a value of another type rejects the row; text_column
    // returns none for both, so NULL is told apart here.
    const bool version_null = sqlite3_column_type(stmt.get(), 4) == SQLITE_NULL;
    if (!version_null) loader_version = text_column(stmt.get(), 4);
    if (!name || !path || !game_version || !loader || (!version_null && !loader_version)) {
      log::debug("import", "app.db row passed over: a column of the wrong type or not UTF-8");
      continue;
    }
    auto game_dir = profile_game_dir(profiles, *path);
    if (!game_dir) {
      log::debug("import", "app.db row passed over: its folder is not a folder below profiles/");
      continue;
    }
    const std::string dir = path_text(*game_dir);
    // The game folder serves as the root path as well, as this launcher has no separate instance
    // folder around it.
    out.push_back({DiscoveredInstanceSource::modrinthapp, std::move(*name), std::move(*game_version),
                   modrinth_app_loader(*loader), std::move(loader_version), dir, dir});
  }
  // Rows read before the error stay in the result.
  if (rc != SQLITE_DONE)
    log::debug("import", std::string("app.db rows end early: ") + sqlite3_errmsg(db.get()));
  return out;
}

}  // namespace tolvar::import
