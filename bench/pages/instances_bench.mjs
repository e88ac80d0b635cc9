// The instances page with 500 instances made through the devhost, in headless Chromium: how long after the
// list answer the grid shows, the frame times and long tasks while scrolling top to bottom, and whether cards
// never scrolled to ask the native side anything. Prints its figures; only the native calls are judged (exit 1),
// since timings depend on the machine.
// Environment as for the browser tests: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsWith, launchBrowser, openPage, startDevhost } from "../../tests/e2e/support/harness.mjs";
import { installScrollProbe } from "./scroll.mjs";

const COUNT = 500;
// How long the scroll through the list may take before it is cut short and reported.
const SCROLL_LIMIT_MS = 120000;
const temp = mkdtempSync(join(tmpdir(), "tolvar-instances-bench-"));
let devhost;
let context;
const failures = [];
const report = (ok, text) => console.log(`${ok ? "ok  " : "OVER"} ${text}`);
const judge = (ok, text) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${text}`);
  if (!ok) failures.push(text);
};

try {
  devhost = await startDevhost(join(temp, "home"), await endpointsWith());
  await devhost.invoke("login_offline", { username: "Bencher" });
  await devhost.invoke("set_offline_mode", { preference: "alwaysoffline" });
  const made = Date.now();
  for (let i = 0; i < COUNT; i++) {
    await devhost.invoke("create_instance", {
      request: {
        name: `Bench ${String(i).padStart(3, "0")}`,
        minecraft_version: i % 2 ? "1.20.1" : "1.21.1",
        loader: i % 3 ? "fabric" : "vanilla",
        loader_version: null,
        java_path: null,
        existing_game_dir: null,
      },
    });
  }
  console.log(`made ${COUNT} instances in ${Date.now() - made} ms`);

  ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
  const { page } = await openPage(context, devhost, "/");
  // Command calls with the instance they name, and when the list answered.
  const calls = [];
  let listAnsweredAt = 0;
  page.on("request", (r) => {
    if (!r.url().includes("/__tolvar/invoke")) return;
    const { cmd, args } = JSON.parse(r.postData() ?? "{}");
    calls.push({ cmd, id: args?.id ?? args?.instanceId ?? null });
  });
  page.on("response", async (r) => {
    if (!r.url().includes("/__tolvar/invoke")) return;
    if (JSON.parse(r.request().postData() ?? "{}").cmd === "list_instances") listAnsweredAt = Date.now();
  });
  // The home page may have asked for the list already; a list still fresh is not asked again, so the grid
  // is timed from the later of the list answer and the move to the page.
  const movedAt = Date.now();
  await page.evaluate(() => window.next.router.push("/instances/"));
  await page.locator("[data-instance-id]").first().waitFor({ timeout: 30000 });
  const shownAt = Date.now();
  const from = Math.max(listAnsweredAt, movedAt);
  report(
    shownAt - from < 1000,
    `grid shown ${shownAt - from} ms after the list answer (< 1000)` +
      (listAnsweredAt === 0
        ? ", the list was not asked again"
        : listAnsweredAt < movedAt
          ? `, the list answered ${movedAt - listAnsweredAt} ms before the move`
          : ""),
  );
  await page.waitForTimeout(1000);

  // Scroll the cards' own scroller from top to bottom, one step a frame, recording frame gaps and long tasks.
  // The scroller is the cards' nearest scrolling ancestor: any other tall element with hidden overflow (an effect
  // layer whose particles move its scroll height) may never report an end.
  // Bounded by a step count (a list that cannot be scrolled through fails) and a time limit (a slow machine
  // only reports); a frame that does not come within a second counts as missed instead of waiting for it.
  await page.evaluate(installScrollProbe);
  const figures = await page.evaluate(async ({ limitMs }) => {
    let scroller = document.querySelector("[data-instance-id]")?.parentElement ?? null;
    while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    if (!scroller) return { error: "no scrolling ancestor of the cards" };
    const longTasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ entryTypes: ["longtask"] });
    const run = await window.__scrollToEnd(scroller, limitMs);
    await new Promise((resolve) => setTimeout(resolve, 300));
    observer.disconnect();
    return {
      ...run,
      visibility: document.visibilityState,
      where: `scrollTop ${Math.round(scroller.scrollTop)} + client ${scroller.clientHeight} of ${scroller.scrollHeight} (${run.startHeight} at the start)`,
      longest: longTasks.length ? Math.max(...longTasks) : 0,
    };
  }, { limitMs: SCROLL_LIMIT_MS });
  if (figures.error) throw new Error(figures.error);
  const scrolled = `${figures.steps} steps in ${figures.ms.toFixed(0)} ms, ${figures.missed} frames missed, ` +
    `${figures.backwards} steps moved back, page ${figures.visibility}; ${figures.where}`;
  if (figures.reached) console.log(`ok   scrolled to the end: ${scrolled}`);
  else if (figures.steps >= figures.maxSteps) judge(false, `the end not reached within ${figures.maxSteps} steps: ${scrolled}`);
  else report(false, `the end not reached within ${SCROLL_LIMIT_MS} ms: ${scrolled}`);
  report(figures.p95 < 25, `scroll p95 frame ${figures.p95.toFixed(1)} ms over ${figures.steps} frames (< 25)`);
  report(figures.longest <= 50, `longest task while scrolling ${figures.longest.toFixed(0)} ms (<= 50)`);

  // Reloaded and left at the top: only cards near the screen asked about their instance.
  calls.length = 0;
  await page.reload();
  await page.locator("[data-instance-id]").first().waitFor();
  await page.waitForTimeout(2000);
  const perCard = new Set(calls.filter((c) => c.cmd === "validate_instance").map((c) => c.id));
  judge(perCard.size > 0 && perCard.size < 40, `${perCard.size} of ${COUNT} cards asked validate_instance at the top (< 40)`);
} finally {
  await context?.close();
  await devhost?.stop();
  rmSync(temp, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
