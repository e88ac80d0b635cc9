// The game console under a flood: the stand-in game prints 20,000 lines a second for 10 seconds through the
// devhost's events into the console open on the home page (headless Chromium). Judges: the copied log equals
// the last 5,000 lines the game printed, in order; no main-thread task over 50 ms while the flood is shown
// ("longtask" entries; those of page load and launch are reported apart); at most 11 list renders a second.
// Prints the figures; exits 1 only when the copied log is wrong.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see tests/e2e/support/harness.mjs).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsWith, json, launchBrowser, openPage, startDevhost, startFake } from "../../tests/e2e/support/harness.mjs";
import { buildStandInGame, startFakeMojang } from "../../tests/e2e/support/stand-in-game.mjs";

const RATE = 20000;
const SECONDS = 10;
const NAME = "Flood";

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
    }).observe(output, { childList: true, subtree: true });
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
} finally {
  await context?.close();
  await devhost?.stop();
  await mojang?.close();
  await misc?.close();
  rmSync(temp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
