/*
 * Compiles three small Java programs into jars and packs a natives archive, so that launch tests
 * can start a real JVM without the real game. stand_in_game runs build once per process and hands
 * the same paths to each caller. build writes the sources below into a temporary folder, runs
 * javac and jar through the shell and answers nothing when that fails. At run time the wrapper jar
 * looks up Game by name, and Game calls the library jar, so a launch also exercises the class path
 * it was given.
 */
#include "support/stand_in_game.hpp"

#include <cstdlib>
#include <mutex>

#include "support/archive_builder.hpp"
#include "support/sandbox.hpp"

namespace tolvar::test {
namespace {

// Kept in a jar of its own, so Game prints its "lib" line only when the launcher has put that
// library on the class path.
const char* kGreeting = R"(package org.tolvar;
public class Greeting {
  public static String text() { return "hello from library"; }
}
)";

const char* kGame = R"(import java.io.*;
import java.lang.management.ManagementFactory;
public class Game {
  public static void main(String[] args) throws Exception {
    PrintStream out = new PrintStream(new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 1 << 16), false, "UTF-8");
    out.println("args " + String.join(" ", args));
    out.println("jvm " + String.join(" ", ManagementFactory.getRuntimeMXBean().getInputArguments()));
    out.println("lib " + org.tolvar.Greeting.text());
    out.println("natives " + new File(System.getProperty("java.library.path"), "libgame.so").isFile());
    File say = new File("say.txt");
    // A moment later, as the real game logs its progress after the launcher has finished the start.
    if (say.isFile()) Thread.sleep(300);
    if (say.isFile()) for (String line : java.nio.file.Files.readAllLines(say.toPath())) out.println(line);
    out.flush();
    System.err.println("loading on stderr");
    String mode = System.getProperty("tolvar.mode", "ok");
    switch (mode) {
      case "fail":
        System.exit(1);
      case "banner":
        out.println("#@!@# Game crashed!");
        out.flush();
        System.exit(0);
      case "hang":
        out.println("ready");
        out.flush();
        Thread.sleep(120000);
        System.exit(0);
      case "crash": {
        // crash.txt and hs_err.txt of the game folder become its crash report and its JVM error log.
        File reports = new File("crash-reports");
        reports.mkdirs();
        File report = new File(reports, "crash-2024-05-01_12.00.00-client.txt");
        java.nio.file.Files.copy(new File("crash.txt").toPath(), report.toPath());
        java.nio.file.Files.copy(new File("hs_err.txt").toPath(),
            new File("hs_err_pid" + ProcessHandle.current().pid() + ".log").toPath());
        out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + report.getAbsolutePath());
        out.flush();
        System.exit(1);
      }
      case "follow":
        // Prints each line added to say.txt as it appears, until the line "exit".
        int shown = say.isFile() ? java.nio.file.Files.readAllLines(say.toPath()).size() : 0;
        for (long end = System.currentTimeMillis() + 120000; System.currentTimeMillis() < end; ) {
          Thread.sleep(20);
          java.util.List<String> all = java.nio.file.Files.readAllLines(say.toPath());
          for (; shown < all.size(); shown++) {
            if (all.get(shown).equals("exit")) System.exit(0);
            out.println(all.get(shown));
          }
          out.flush();
        }
        System.exit(0);
      case "interleave": {
        // Every third line on standard error, each println its own write, as fast as the JVM goes.
        int count = Integer.getInteger("tolvar.lines", 3000);
        for (int i = 1; i <= count; i++) (i % 3 == 0 ? System.err : System.out).println("line " + i);
        System.exit(0);
      }
      case "flood":
        int lines = Integer.getInteger("tolvar.lines", 200000);
        // tolvar.line_bytes: each line padded with 'x' to that many bytes.
        int width = Integer.getInteger("tolvar.line_bytes", 0);
        String pad = "x".repeat(width);
        for (int i = 1; i <= lines; i++) {
          String line = "flood line " + i + " of the game's output";
          out.println(width > line.length() ? line + pad.substring(line.length()) : line);
        }
        out.flush();
        System.exit(0);
      default:
        System.exit(0);
    }
  }
}
)";

// ForgeWrapper's entry point as the launcher starts it: checks the kept installer, the libraries folder and
// the game client it is handed, prints "forgewrapper ok" and its arguments, then runs the game's main class
// "Game" with them when the class path holds one (the real one installs Forge and starts the game the same
// way).
const char* kForgeWrapper = R"(package io.github.zekerzhayard.forgewrapper.installer;
import java.nio.file.*;
import java.util.zip.ZipFile;
public class Main {
  public static void main(String[] args) throws Exception {
    try (ZipFile installer = new ZipFile(System.getProperty("forgewrapper.installer"))) {
      if (installer.getEntry("install_profile.json") == null) System.exit(3);
    }
    if (!Files.isDirectory(Paths.get(System.getProperty("forgewrapper.librariesDir")))) System.exit(4);
    if (!Files.isRegularFile(Paths.get(System.getProperty("forgewrapper.minecraft")))) System.exit(5);
    System.out.println("forgewrapper ok " + String.join(" ", args));
    System.out.flush();
    Class<?> game;
    try {
      game = Class.forName("Game");
    } catch (ClassNotFoundException e) {
      return;
    }
    game.getMethod("main", String[].class).invoke(null, (Object) args);
  }
}
)";

// Gives paths into a folder that lives until the process exits, or nothing when a tool is missing
// or a compile step fails. The sources use ProcessHandle and String.repeat, so the JDK must be 11
// or newer.
std::optional<StandInGame> build() {
  // Kept for the whole test process: tests copy from it.
  static TempDir dir;
  const auto root = dir.path();
  write_text(root / "src/org/tolvar/Greeting.java", kGreeting);
  write_text(root / "src/Game.java", kGame);
  write_text(root / "src/io/github/zekerzhayard/forgewrapper/installer/Main.java", kForgeWrapper);
  // The order matters: Greeting is compiled first because Game is compiled against lib. Separate
  // output folders keep Greeting out of client.jar, so a launch that drops the library fails
  // instead of passing unnoticed. The wrapper compiles without Game on its class path, as it finds
  // it only through Class.forName. The && chain stops at the first failing step and passes its
  // status on.
  const std::string cmd = "cd '" + root.string() +
                          "' && javac -d lib src/org/tolvar/Greeting.java && jar cf greeting.jar -C lib . &&"
                          " javac -cp lib -d game src/Game.java && jar cf client.jar -C game . &&"
                          " javac -d fw src/io/github/zekerzhayard/forgewrapper/installer/Main.java &&"
                          " jar cf forgewrapper.jar -C fw . ";
  if (std::system((cmd + ">/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  // Game only checks that libgame.so is a file and never loads it, so plain text will do. The
  // manifest and the folder entry give the extraction more than bare libraries to deal with.
  write_zip(root / "natives.zip", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                   {"linux/", ""},
                                   {"libgame.so", "not really a shared object"}});
  return StandInGame{root / "client.jar", root / "greeting.jar", root / "natives.zip",
                     root / "forgewrapper.jar"};
}

}  // namespace

const std::optional<StandInGame>& stand_in_game() {
  static std::once_flag once;
  static std::optional<StandInGame> game;
  // Callers that arrive during the first build wait for it, then read the finished value without a
  // lock. A build that answers nothing is kept as well, so a machine without a JDK tries only
  // once; an exception from build leaves the flag unset, and the next call tries again.
  std::call_once(once, [] { game = build(); });
  return game;
}

}  // namespace tolvar::test
