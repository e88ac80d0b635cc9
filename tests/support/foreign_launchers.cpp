/*
 * Creates an SQLite database from a script, through the sqlite3 program when it is installed and
 * through the library otherwise. Either way a refused script ends in std::runtime_error.
 */
#include "support/foreign_launchers.hpp"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tolvar::test {

namespace {

bool sqlite_cli_present() {
  return ::access("/usr/bin/sqlite3", X_OK) == 0;
}

}  // namespace

void make_sqlite_db(const std::filesystem::path& file, const std::string& sql) {
  std::filesystem::create_directories(file.parent_path());
  if (sqlite_cli_present()) {
    FILE* p = ::popen(("/usr/bin/sqlite3 '" + file.string() + "'").c_str(), "w");
    if (!p) throw std::runtime_error("sqlite3 did not start");
    std::fwrite(sql.data(), 1, sql.size(), p);
    // Closing the pipe ends the program's input, and pclose then waits for it, so the database is
    // complete afterwards.
    int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("sqlite3 refused the script");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + file.string());
  }
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // Copied before sqlite3_free releases the text; it stays null on success.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql refused: " + message);
}

}  // namespace tolvar::test
