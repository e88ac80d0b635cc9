// The game for the browser suites: a small Java program built with the machine's JDK, served as the client of
// a made-up release by a loopback stand-in for Mojang's manifest, version, client and asset hosts (the same
// shape as the C++ launch tests' fake). Modes, by -Dtolvar.mode in the instance's Java arguments:
//   story: logs INFO, WARN and ERROR lines and a stderr line for tolvar.seconds (6), then an
//          OutOfMemoryError and the crash banner, and exits 1;
//   rate:  prints tolvar.rate lines a second (20000) for tolvar.seconds (10), numbered from 1, and exits 0;
//   damaged: after a second, the zip error of a damaged game file, and exits 1;
//   anything else: one line and exit 0.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startFake } from "./harness.mjs";

const GAME = `import java.io.*;
public class Game {
  static PrintStream out;
  static void say(String line) { out.println(line); out.flush(); }
  public static void main(String[] args) throws Exception {
    out = new PrintStream(new BufferedOutputStream(new FileOutputStream(FileDescriptor.out), 1 << 16), false, "UTF-8");
    String mode = System.getProperty("tolvar.mode", "ok");
    int seconds = Integer.getInteger("tolvar.seconds", mode.equals("rate") ? 10 : 6);
    if (mode.equals("story")) {
      say("[12:00:00] [Render thread/INFO]: Setting user: " + (args.length > 1 ? args[1] : "Player"));
      say("[12:00:01] [Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn.play");
      System.err.println("Picked up an option on stderr");
      System.err.flush();
      say("[12:00:02] [Render thread/ERROR]: Failed to load texture: minecraft:textures/missing.png");
      for (int i = 1; i <= seconds * 2; i++) {
        Thread.sleep(500);
        say("[12:00:03] [Render thread/INFO]: Loaded chunk batch " + i);
      }
      say("java.lang.OutOfMemoryError: Java heap space");
      say("#@!@# Game crashed!");
      System.exit(1);
    } else if (mode.equals("damaged")) {
      Thread.sleep(1000);
      say("java.util.zip.ZipException: zip END header not found");
      System.exit(1);
    } else if (mode.equals("rate")) {
      int rate = Integer.getInteger("tolvar.rate", 20000);
      long start = System.nanoTime();
      int n = 0;
      for (int tick = 1; tick <= seconds * 100; tick++) {
        for (int i = 0; i < rate / 100; i++) out.println("flood line " + (++n));
        out.flush();
        long due = start + tick * 10_000_000L;
        long wait = due - System.nanoTime();
        if (wait > 0) Thread.sleep(wait / 1_000_000, (int) (wait % 1_000_000));
      }
      say("flood done " + n);
      System.exit(0);
    }
    say("hello from the stand-in game");
    System.exit(0);
  }
}
`;

// Compiles the game into <dir>/client.jar; answers its bytes.
export function buildStandInGame(dir) {
  mkdirSync(join(dir, "src"), { recursive: true });
  writeFileSync(join(dir, "src/Game.java"), GAME);
  execFileSync("javac", ["-d", join(dir, "classes"), join(dir, "src/Game.java")], { stdio: "pipe" });
  execFileSync("jar", ["cf", join(dir, "client.jar"), "-C", join(dir, "classes"), "."], { stdio: "pipe" });
  return readFileSync(join(dir, "client.jar"));
}

const sha1 = (data) => createHash("sha1").update(data).digest("hex");

// Serves `version` (a release id) whose client is `clientJar`. The client download takes `slowClientMs`, so a
// page can watch it. Answers the fake with mojang_meta and mojang_resources endpoints, and `files`, the served
// bodies by path (a test may take one away).
export async function startFakeMojang(clientJar, { version = "1.20.1", slowClientMs = 0 } = {}) {
  const files = new Map();
  const fake = await startFake(async (req, res, _body, url) => {
    const file = files.get(url.pathname);
    if (!file) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": file.type, "Content-Length": file.data.length, Connection: "close" });
    if (url.pathname.startsWith("/client/") && slowClientMs > 0) {
      const half = Math.floor(file.data.length / 2);
      res.write(file.data.subarray(0, half));
      await new Promise((resolve) => setTimeout(resolve, slowClientMs));
      return res.end(file.data.subarray(half));
    }
    res.end(file.data);
  });
  const base = fake.url;
  const put = (path, data, type = "application/octet-stream") => {
    const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
    files.set(path, { data: bytes, type });
    return { url: base + path, sha1: sha1(bytes), size: bytes.length };
  };
  const icon = Buffer.from("icon");
  const iconHash = sha1(icon);
  put(`/resources/${iconHash.slice(0, 2)}/${iconHash}`, icon);
  const index = put("/indexes/test-index.json", JSON.stringify({ objects: { "icons/icon_16x16.png": { hash: iconHash, size: icon.length } } }), "application/json");
  const client = put(`/client/${version}.jar`, clientJar);
  const versionFile = JSON.stringify({
    id: version,
    type: "release",
    mainClass: "Game",
    javaVersion: { majorVersion: 17 },
    assetIndex: { id: "test-index", ...index },
    assets: "test-index",
    downloads: { client },
    arguments: { jvm: ["-cp", "${classpath}"], game: ["--username", "${auth_player_name}"] },
    libraries: [],
  });
  const served = put(`/v1/packages/${sha1(versionFile)}/${version}.json`, versionFile, "application/json");
  const when = "2023-06-12T00:00:00+00:00";
  put(
    "/mc/game/version_manifest_v2.json",
    JSON.stringify({
      latest: { release: version, snapshot: version },
      versions: [{ id: version, type: "release", url: served.url, time: when, releaseTime: when, sha1: served.sha1, complianceLevel: 1 }],
    }),
    "application/json",
  );
  return { ...fake, files, endpoints: { mojang_meta: base, mojang_resources: `${base}/resources` } };
}
