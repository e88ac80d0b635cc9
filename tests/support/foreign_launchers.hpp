// Builders of other launchers' folders for the import tests: version folders and an SQLite app.db.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "services/import/discovered_instance.hpp"
#include "support/sandbox.hpp"

namespace tolvar::import {

// Test failures show a record as its JSON.
inline void PrintTo(const DiscoveredInstance& d, std::ostream* out) {
  *out << json::dump_compact(serialize_discovered_instance(d));
}

}  // namespace tolvar::import

namespace tolvar::test {

inline void make_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
}

// versions/<id>/<id>.json (and <id>.jar when `jar`), the folder's time set to `age` before now.
inline void make_version(const std::filesystem::path& game_dir, const std::string& id,
                         const std::string& json, bool jar = true,
                         std::chrono::seconds age = std::chrono::seconds(0)) {
  const auto dir = game_dir / "versions" / id;
  write_text(dir / (id + ".json"), json);
  if (jar) write_text(dir / (id + ".jar"), "PK");
  std::filesystem::last_write_time(dir, std::filesystem::file_time_type::clock::now() - age);
}

inline std::string fabric_version_json(const std::string& id, const std::string& parent,
                                       const std::string& loader_version) {
  return R"({"id":")" + id + R"(","inheritsFrom":")" + parent +
         R"(","libraries":[{"name":"net.fabricmc:intermediary:)" + parent +
         R"("},{"name":"net.fabricmc:fabric-loader:)" + loader_version + R"("}]})";
}

inline std::string plain_version_json(const std::string& id) {
  return R"({"id":")" + id + R"(","libraries":[{"name":"org.lwjgl:lwjgl:3.3.1"}]})";
}

// Runs `sql` into a new SQLite database at `file` (the sqlite3 program when installed, else libsqlite3).
void make_sqlite_db(const std::filesystem::path& file, const std::string& sql);

}  // namespace tolvar::test
