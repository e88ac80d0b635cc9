// A small Java program (compiled once per test process with javac; thread-safe) standing in for the game
// client: prints its arguments, a library's line, its natives check and say.txt, one line on stderr, then per
// -Dtolvar.mode exits 0 ("ok"), exits 1 ("fail"), prints a crash banner ("banner"), waits ("hang"), prints
// the lines later added to say.txt until one reads "exit" ("follow"), floods (-Dtolvar.lines lines, each
// -Dtolvar.line_bytes long when given), or writes crash.txt and hs_err.txt of its folder as a crash report
// and hs_err_pid<pid>.log and exits 1 ("crash"); and a stand-in for ForgeWrapper that hands over to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::test {

struct StandInGame {
  std::filesystem::path client_jar;   // main class "Game"
  std::filesystem::path library_jar;  // class org.tolvar.Greeting, which the game calls
  std::filesystem::path natives_zip;  // META-INF/MANIFEST.MF, a folder entry and libgame.so
  // ForgeWrapper's main class: checks what it is handed, prints "forgewrapper ok <args>", then runs Game.
  std::filesystem::path forgewrapper_jar;
};

// Nothing when no JDK is available.
const std::optional<StandInGame>& stand_in_game();

}  // namespace tolvar::test
