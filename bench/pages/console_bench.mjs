// The game console under a flood: the stand-in game prints 20,000 lines a second for 10 seconds through the
// devhost's events into the console open on the home page (headless Chromium). Judges: the copied log equals
// the last 5,000 lines the game printed, in order; no main-thread task over 50 ms while the flood is shown
// ("longtask" entries; those of page load and launch are reported apart); at most 11 list renders a second.
// Then 500 screenshots of the instance: the first 30 thumbnails painted within 30 frames of opening the
// Screenshots tab, and no picture requested beyond the pages of 30 the tab says it shows (a picture never
// requested is never decoded). Prints the figures; exits 1 only when the copied log is wrong.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see tests/e2e/support/harness.mjs);
// CONSOLE_BENCH_SECONDS shortens the flood (default 10).
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsWith, json, launchBrowser, openPage, startDevhost, startFake } from "../../tests/e2e/support/harness.mjs";
import { makePng } from "../../tests/e2e/support/png.mjs";
import { buildStandInGame, startFakeMojang } from "../../tests/e2e/support/stand-in-game.mjs";

const RATE = 20000;
const SECONDS = Number(process.env.CONSOLE_BENCH_SECONDS ?? 10);
const NAME = "Flood";
const SHOTS = 500;
const PAGE = 30;

// SHOTS screenshots of the game's default window size, a minute apart, newest now; ten different pictures.
function writeScreenshots(dir) {
  mkdirSync(dir, { recursive: true });
  const pictures = Array.from({ length: 10 }, (_, k) =>
    makePng(854, 480, (x, y) => [(x + k * 25) & 255, (y * 2) & 255, (k * 40 + ((x ^ y) & 31)) & 255, 255]),
  );
  const now = Math.floor(Date.now() / 1000);
  for (let i = 0; i < SHOTS; i++) {
    const file = join(dir, `shot-${String(i).padStart(3, "0")}.png`);
    writeFileSync(file, pictures[i % pictures.length]);
    utimesSync(file, now - 60 * i, now - 60 * i);
  }
}

const temp = mkdtempSync(join(tmpdir(), "tolvar-console-bench-"));
let devhost;
let context;
let mojang;
let misc;
let failed = false;
try {
  mojang = await startFakeMojang(buildStandInGame(join(temp, "game")));
  misc = await startFake((req, res, _b, url) => (url.pathname === "/generate_204" ? res.writeHead(204).end() : json(res, [])));
  devhost = await startDevhost(
    join(temp, "home"),
    await endpointsWith({ ...mojang.endpoints, connectivity_check: misc.url, modrinth: misc.url, adoptium: misc.url }),
  );
  await devhost.invoke("ensure_default_java");
  await devhost.invoke("login_offline", { username: "Steve" });
  const created = await devhost.invoke("create_instance", {
    request: { name: NAME, minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
  });
  await devhost.invoke("update_instance", {
    instance: { ...created, memory_mb: 1024, java_args: `-Dtolvar.mode=rate -Dtolvar.rate=${RATE} -Dtolvar.seconds=${SECONDS}` },
  });
  writeScreenshots(join(created.game_dir, "screenshots"));
  // Installed beforehand, so the flood is all that the page sees.
  await devhost.invoke("ensure_instance_installed", { instanceId: created.id });
  ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
  const { page } = await openPage(context, devhost, "/");
  await page.getByRole("heading", { name: NAME }).waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) =>
      window.__longTasks.push(...list.getEntries().map((e) => ({ start: e.startTime, duration: e.duration }))),
    ).observe({
      type: "longtask",
      buffered: false,
    });
  });
  await page.getByRole("button", { name: "Play" }).click();
  const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
  await check.getByText("Tolvar Health Score").waitFor();
  await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();
  const consoleDialog = page.getByRole("dialog", { name: `${NAME} — Console` });
  await consoleDialog.waitFor();
  // Each mutation batch of the output area is one list render; counted per whole second of the flood. The
  // flood starts with the first game line shown: long tasks before it (page load, the launch dialogs, the game
  // starting) are reported apart from those of the flood.
  await page.evaluate(() => {
    window.__renders = [];
    window.__floodStart = null;
    const output = document.querySelector("[role=log]");
    new MutationObserver(() => {
      window.__renders.push(performance.now());
      if (window.__floodStart === null && output.textContent.includes("flood line")) window.__floodStart = performance.now();
    }).observe(output, { childList: true, characterData: true, subtree: true });
  });
  const progress = setInterval(async () => {
    const last = await page
      .evaluate(() => [...document.querySelectorAll("[role=log] [data-tone]")].at(-1)?.textContent)
      .catch(() => "");
    console.log(`shown last: ${last}`);
  }, 5000);
  await consoleDialog
    .getByText(/^flood done \d+$/)
    .waitFor({ timeout: (SECONDS + 60) * 1000 })
    .finally(() => clearInterval(progress));
  await consoleDialog.getByText("Not running").waitFor({ timeout: 30000 });
  const done = Number((await consoleDialog.getByText(/^flood done \d+$/).innerText()).split(" ")[2]);

  await consoleDialog.getByRole("button", { name: "Copy" }).click();
  await page.getByText("Log copied to clipboard.").waitFor();
  const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
  const emitted = [...Array.from({ length: done }, (_, i) => `flood line ${i + 1}`), `flood done ${done}`];
  const expected = emitted.slice(-5000);
  const same = copied.length === expected.length && copied.every((l, i) => l === expected[i]);

  const { longTasks, renders, floodStart } = await page.evaluate(() => ({
    longTasks: window.__longTasks,
    renders: window.__renders,
    floodStart: window.__floodStart,
  }));
  const perSecond = new Map();
  for (const t of renders) perSecond.set(Math.floor(t / 1000), (perSecond.get(Math.floor(t / 1000)) ?? 0) + 1);
  const busiest = Math.max(0, ...perSecond.values());
  // A task that ends after the first line was shown belongs to the flood.
  const during = longTasks.filter((t) => t.start + t.duration >= floodStart).map((t) => t.duration);
  const before = longTasks.filter((t) => t.start + t.duration < floodStart).map((t) => t.duration);
  const longest = (list) => Math.max(0, ...list).toFixed(0);

  console.log(`lines printed: ${emitted.length} (${RATE}/s for ${SECONDS} s)`);
  console.log(`copied log: ${copied.length} lines, ${same ? "equals" : "DIFFERS FROM"} the last 5,000 printed`);
  console.log(`main-thread tasks over 50 ms during the flood: ${during.length} (longest ${longest(during)} ms) ${during.length === 0 ? "ok" : "OVER"}`);
  console.log(`main-thread tasks over 50 ms before it (page load, launch): ${before.length} (longest ${longest(before)} ms)`);
  console.log(`list renders: ${renders.length}, busiest second ${busiest} ${busiest <= 11 ? "ok" : "OVER"}`);
  failed = !same;

  // The Screenshots tab, in a window tall enough to show its first page: frames are counted from the click on
  // the tab until the first 30 thumbnails have their pictures loaded and decoded; the next frame paints them.
  await consoleDialog.getByRole("button", { name: "Close console" }).click();
  await consoleDialog.waitFor({ state: "detached" });
  await page.setViewportSize({ width: 1280, height: 1300 });
  await page.evaluate(() => {
    performance.setResourceTimingBufferSize(10000);
    performance.clearResourceTimings();
    window.__frames = 0;
    window.__clickFrame = null;
    window.__decodedFrame = null;
    window.__onScreen = 0;
    let decoding = false;
    const tick = () => {
      window.__frames++;
      if (window.__clickFrame !== null && !decoding) {
        const first = [...document.querySelectorAll("section[aria-label=Screenshots] img")].slice(0, 30);
        if (first.length === 30 && first.every((img) => img.complete && img.naturalWidth > 0)) {
          decoding = true;
          window.__onScreen = first.filter((img) => img.getBoundingClientRect().bottom <= window.innerHeight).length;
          Promise.all(first.map((img) => img.decode().catch(() => undefined))).then(() => {
            window.__decodedAt = performance.now();
            window.__decodedFrame = window.__frames;
          });
        }
      }
      if (window.__decodedFrame === null) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    document.addEventListener(
      "click",
      () => {
        window.__clickFrame ??= window.__frames;
        window.__clickAt ??= performance.now();
      },
      { capture: true, once: true },
    );
  });
  await page.getByRole("tab", { name: "Screenshots" }).click();
  const gallery = page.getByRole("region", { name: "Screenshots" });
  await gallery.getByText(`${SHOTS} screenshots`, { exact: false }).first().waitFor();
  await page.waitForFunction(() => window.__decodedFrame !== null, null, { timeout: 60000 });
  // What the tab settles on: the pages it says it shows ("Show more (<k> remaining)"), its thumbnails, the
  // pictures loaded and every picture the page asked the devhost for. Shot i is the (i+1)-th newest.
  await page.waitForTimeout(2000);
  const shots = await page.evaluate(() => {
    const section = document.querySelector("section[aria-label=Screenshots]");
    const thumbs = [...section.querySelectorAll("img")];
    const more = /Show more \((\d+) remaining\)/.exec(section.textContent);
    const requested = [
      ...new Set(
        performance
          .getEntriesByType("resource")
          .map((e) => new URL(e.name))
          .filter((url) => url.pathname === "/__tolvar/asset")
          .map((url) => url.searchParams.get("path").split("/").pop()),
      ),
    ];
    return {
      frames: window.__decodedFrame + 1 - window.__clickFrame,
      ms: Math.round(window.__decodedAt - window.__clickAt),
      onScreen: window.__onScreen,
      remaining: more ? Number(more[1]) : 0,
      thumbs: thumbs.length,
      loaded: thumbs.filter((img) => img.complete && img.naturalWidth > 0).length,
      requested: requested.map((name) => Number(/^shot-(\d+)\.png$/.exec(name)?.[1] ?? -1)),
    };
  });
  const shown = SHOTS - shots.remaining;
  const beyond = shots.requested.filter((i) => i < 0 || i >= shown).length;
  console.log(`screenshots: ${SHOTS}; shown ${shown} (${Math.ceil(shown / PAGE)} pages of ${PAGE}), thumbnails on the page ${shots.thumbs}`);
  console.log(
    `first ${PAGE} thumbnails (${shots.onScreen} on screen) painted after ${shots.frames} frames (${shots.ms} ms) ${shots.frames <= 30 ? "ok" : "OVER"}`,
  );
  console.log(
    `pictures requested ${shots.requested.length}, loaded ${shots.loaded}, beyond the shown pages ${beyond} ${beyond === 0 ? "ok" : "OVER"}`,
  );
} finally {
  await context?.close();
  await devhost?.stop();
  await mojang?.close();
  await misc?.close();
  rmSync(temp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
