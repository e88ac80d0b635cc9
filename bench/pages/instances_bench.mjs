// The instances page with 500 instances made through the devhost, in headless Chromium: the grid's time, from the
// page's list_instances call to the first card, beside its peer, the same call made alone from the page (its
// answer read and checked, nothing drawn), in alternating rounds on new page documents; then the frame times and
// long tasks while scrolling top to bottom, and whether cards never scrolled to ask the native side anything.
// Prints its figures; only a side that did not do its work and the native calls are judged (exit 1), since
// timings depend on the machine.
// Environment as for the browser tests: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM; INSTANCES_BENCH_ROUNDS
// (default 5).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsWith, launchBrowser, openPage, startDevhost } from "../../tests/e2e/support/harness.mjs";
import { installScrollProbe } from "./scroll.mjs";

const COUNT = 500;
const ROUNDS = Math.max(1, Number(process.env.INSTANCES_BENCH_ROUNDS ?? 5));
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
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// On the page's clock: when the page's first list_instances call was sent and answered, and when the first card
// and the ids of the cards then.
function instrument() {
  window.__grid = {};
  const original = window.fetch;
  window.fetch = async (input, init) => {
    let cmd = "";
    if (String(input).includes("/__tolvar/invoke")) {
      try {
        cmd = JSON.parse(init?.body ?? "{}").cmd;
      } catch {
        // not a command call
      }
    }
    const first = cmd === "list_instances" && window.__grid.listSent === undefined;
    if (first) window.__grid.listSent = performance.now();
    const response = await original(input, init);
    if (first) window.__grid.listAnswered = performance.now();
    return response;
  };
  new MutationObserver(() => {
    if (window.__grid.shown !== undefined) return;
    const cards = document.querySelectorAll("[data-instance-id]");
    if (!cards.length) return;
    window.__grid.shown = performance.now();
    window.__grid.ids = [...cards].map((c) => c.dataset.instanceId);
  }).observe(document, { childList: true, subtree: true });
}

try {
  devhost = await startDevhost(join(temp, "home"), await endpointsWith());
  await devhost.invoke("login_offline", { username: "Bencher" });
  await devhost.invoke("set_offline_mode", { preference: "alwaysoffline" });
  const made = Date.now();
  const ids = new Set();
  for (let i = 0; i < COUNT; i++) {
    const instance = await devhost.invoke("create_instance", {
      request: {
        name: `Bench ${String(i).padStart(3, "0")}`,
        minecraft_version: i % 2 ? "1.20.1" : "1.21.1",
        loader: i % 3 ? "fabric" : "vanilla",
        loader_version: null,
        java_path: null,
        existing_game_dir: null,
      },
    });
    ids.add(instance.id);
  }
  console.log(`made ${COUNT} instances in ${Date.now() - made} ms`);

  ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
  await context.addInitScript(instrument);
  // The peer's calls are made from a page of the site that stays open.
  const { page: callerPage } = await openPage(context, devhost, "/");
  const grids = [];
  const calls = [];
  let page = null;

  // Ours: a new document of the instances page, from its list call to the first card, which must be one of ours.
  const gridRound = async (round) => {
    await page?.close();
    page = await context.newPage();
    await page.goto(`${devhost.origin}/instances/?token=${devhost.token}`, { waitUntil: "load" });
    await page.waitForFunction(() => window.__grid.shown !== undefined, null, { timeout: 30000 });
    const t = await page.evaluate(() => ({ ...window.__grid }));
    if (t.listSent === undefined || t.listAnswered > t.shown) {
      failures.push(`round ${round}: the grid showed without the page's list answer`);
    } else if (!t.ids.every((id) => ids.has(id))) {
      failures.push(`round ${round}: the grid shows cards of instances never made: ${t.ids.filter((id) => !ids.has(id)).slice(0, 3)}`);
    }
    grids.push({ grid: t.shown - t.listSent, call: t.listAnswered - t.listSent, after: t.shown - t.listAnswered });
    const g = grids.at(-1);
    console.log(`  round ${round} grid: ${g.grid.toFixed(0)} ms from the list call (answered at ${g.call.toFixed(0)} ms, first card ${g.after.toFixed(0)} ms later)`);
  };

  // The peer: the same call from the page, its answer read and checked, nothing drawn.
  const callRound = async (round) => {
    const t = await callerPage.evaluate(async (token) => {
      const started = performance.now();
      const res = await fetch("/__tolvar/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tolvar-Token": token },
        body: JSON.stringify({ cmd: "list_instances", args: {} }),
      });
      const envelope = await res.json();
      return { ms: performance.now() - started, ok: envelope.ok, ids: envelope.ok ? envelope.value.map((i) => i.id) : [] };
    }, devhost.token);
    if (!t.ok || t.ids.length !== COUNT || !t.ids.every((id) => ids.has(id))) {
      failures.push(`round ${round}: the list call answered ${t.ok ? `${t.ids.length} instances, not the ${COUNT} made` : "an error"}`);
    }
    calls.push(t.ms);
    console.log(`  round ${round} list call alone: ${t.ms.toFixed(0)} ms`);
  };

  for (let round = 1; round <= ROUNDS; round++) {
    if (round % 2) {
      await gridRound(round);
      await callRound(round);
    } else {
      await callRound(round);
      await gridRound(round);
    }
  }
  if (failures.length) throw new Error(failures.join("; "));
  const grid = median(grids.map((g) => g.grid));
  const alone = median(calls);
  report(
    grid < 1000,
    `grid shown ${grid.toFixed(0)} ms after the page's list call was sent (< 1000), the call alone ${alone.toFixed(0)} ms ` +
      `(${(grid / alone).toFixed(2)}x); the first card ${median(grids.map((g) => g.after)).toFixed(0)} ms after the answer ` +
      `(medians of ${ROUNDS} rounds)`,
  );
  await callerPage.close();
  // Command calls with the instance they name, on the last grid's page.
  const commands = [];
  page.on("request", (r) => {
    if (!r.url().includes("/__tolvar/invoke")) return;
    const { cmd, args } = JSON.parse(r.postData() ?? "{}");
    commands.push({ cmd, id: args?.id ?? args?.instanceId ?? null });
  });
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
  commands.length = 0;
  await page.reload();
  await page.locator("[data-instance-id]").first().waitFor();
  await page.waitForTimeout(2000);
  const perCard = new Set(commands.filter((c) => c.cmd === "validate_instance").map((c) => c.id));
  judge(perCard.size > 0 && perCard.size < 40, `${perCard.size} of ${COUNT} cards asked validate_instance at the top (< 40)`);
} finally {
  await context?.close();
  await devhost?.stop();
  rmSync(temp, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
