// A small Java program compiled with javac that stands in for the game client: it prints its arguments,
// a line from a library class, whether its native library was unpacked and the lines of say.txt in its
// working folder, a line on standard error, and then per
// -Dtolvar.mode exits 0 ("ok"), exits 1 ("fail"), prints a crash banner ("banner"), waits ("hang") or
// prints -Dtolvar.lines lines as fast as it can ("flood"). Built once per process; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::test {

struct StandInGame {
  std::filesystem::path client_jar;   // main class "Game"
  std::filesystem::path library_jar;  // class org.tolvar.Greeting, which the game calls
  std::filesystem::path natives_zip;  // META-INF/MANIFEST.MF, a folder entry and libgame.so
};

// Nothing when no JDK is available.
const std::optional<StandInGame>& stand_in_game();

}  // namespace tolvar::test
