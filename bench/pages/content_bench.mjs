// Content pages in headless Chromium against tolvar-devhost and a loopback Modrinth fake: how many frames a
// 20-result page takes to paint after its answer, the searches and frame times of scrolling to 300 hits, the
// frames a 2,000-item installed list takes, how many of its cards are built, the frame times of scrolling through
// it, the time to tick 100 of its items and to select all, and a 100-item bulk disable beside the same work on
// disk done from Node, in alternating rounds, with how often it refreshes the list. It reports figures; it fails
// only when the requests, refreshes or built cards are wrong in number, or a side's files or records are wrong.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see tests/e2e/support/harness.mjs);
// CONTENT_BENCH_ROUNDS (default 3) for the bulk disable.
import {
  closeSync,
  copyFileSync,
  existsSync,
  fsyncSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  endpointsWith,
  json,
  launchBrowser,
  openPage,
  startDevhost,
  startFake,
} from "../../tests/e2e/support/harness.mjs";
import { localModRecords } from "../../tests/e2e/support/mod_records.mjs";
import { installScrollProbe } from "./scroll.mjs";
import { searchHit } from "./search_hit.mjs";

const TOTAL = 300;
const ROUNDS = Math.max(1, Number(process.env.CONTENT_BENCH_ROUNDS ?? 3));
const INSTALLED = 2000;
// More built cards than this at once means the list is not windowed.
const BUILT_LIMIT = 200;
const hit = (i) => searchHit(i);

const p95 = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0;
};

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// What is wrong with a game folder whose items in `off` should be turned off (their files in mods/.disabled/,
// their records disabled) and every other item of `byId` on (its file in mods/, its record enabled); null when
// nothing is.
function turnedOff(game, off, byId) {
  const stored = JSON.parse(readFileSync(join(game, "tolvar_mods.json"), "utf8"));
  if (stored.length !== byId.size) return `${stored.length} records, not ${byId.size}`;
  for (const record of stored) {
    const expected = byId.get(record.id);
    if (!expected) return `a record of an unknown item ${record.id}`;
    const on = !off.has(record.id);
    if (record.enabled !== on) return `${record.file_name} is recorded ${record.enabled ? "on" : "off"}`;
    const here = existsSync(join(game, "mods", expected.file_name));
    const aside = existsSync(join(game, "mods", ".disabled", expected.file_name));
    if (here !== on || aside === on) return `${expected.file_name} is ${here ? "in mods/" : aside ? "in mods/.disabled/" : "gone"}`;
  }
  return null;
}

// The peer's toggle: the files of `off` moved into mods/.disabled/ (those of `on` back out of it) and the records
// file rewritten with them, through a temporary file that is synced and renamed into place.
function writeToggles(game, records, off, on = new Set()) {
  const mods = join(game, "mods");
  mkdirSync(join(mods, ".disabled"), { recursive: true });
  for (const r of records) {
    if (off.has(r.id)) renameSync(join(mods, r.file_name), join(mods, ".disabled", r.file_name));
    else if (on.has(r.id)) renameSync(join(mods, ".disabled", r.file_name), join(mods, r.file_name));
  }
  const text = JSON.stringify(records.map((r) => ({ ...r, enabled: !off.has(r.id) })), null, 2);
  const temporary = join(game, ".tolvar_mods.json.tmp");
  const fd = openSync(temporary, "w");
  writeSync(fd, text);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(temporary, join(game, "tolvar_mods.json"));
}

// Frame times and per-command answer times, both on the page's clock.
function instrument() {
  window.__frames = [];
  const tick = (t) => {
    window.__frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__answers = [];
  // When the 20th search card and the first installed card first exist; the longest tasks.
  window.__seen = {};
  new MutationObserver(() => {
    const cards = document.querySelectorAll('[data-testid="project-card"]').length;
    const items = document.querySelectorAll('[data-testid="installed-card"]').length;
    if (cards >= 20 && !window.__seen.twenty) window.__seen.twenty = performance.now();
    if (items > 0 && !window.__seen.installed) window.__seen.installed = performance.now();
  }).observe(document, { childList: true, subtree: true });
  window.__longTasks = [];
  new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__longTasks.push([e.startTime, e.duration]))).observe({
    entryTypes: ["longtask"],
  });
  const original = window.fetch;
  window.fetch = async (input, init) => {
    const response = await original(input, init);
    if (String(input).includes("/__tolvar/invoke")) {
      let cmd = "";
      try {
        cmd = JSON.parse(init?.body ?? "{}").cmd;
      } catch {
        // not a command call
      }
      const text = await response.clone().text();
      window.__answers.push({ cmd, at: performance.now(), size: text.length });
    }
    return response;
  };
}

// Frames from `start` (page clock) up to and including the first frame after `end`, which paints it.
function framesBetween(frames, start, end) {
  const painted = frames.find((t) => t >= end) ?? end;
  return frames.filter((t) => t > start && t <= painted).length;
}

async function main() {
  const temp = mkdtempSync(join(tmpdir(), "tolvar-content-bench-"));
  let failed = false;
  // Everything started is stopped in the finally, also when a later start fails.
  let fake;
  let devhost;
  let context;
  try {
    fake = await startFake((req, res, body, url) => {
      if (url.pathname === "/generate_204") return res.writeHead(204).end();
      if (url.pathname === "/v2/tag/category") return json(res, []);
      if (url.pathname === "/v2/search") {
        const offset = Number(url.searchParams.get("offset"));
        const limit = Number(url.searchParams.get("limit"));
        const hits = Array.from({ length: Math.max(0, Math.min(limit, TOTAL - offset)) }, (_, i) => hit(offset + i));
        return json(res, { hits, offset, limit, total_hits: TOTAL });
      }
      return json(res, { error: "not_found" }, 404);
    });
    const endpoints = await endpointsWith({ modrinth: fake.url, connectivity_check: fake.url });
    devhost = await startDevhost(join(temp, "home"), endpoints);
    ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
    await devhost.invoke("login_offline", { username: "Bench" });
    await devhost.invoke("force_network_check");
    const instance = await devhost.invoke("create_instance", {
      request: { name: "Bench", minecraft_version: "1.20.1", loader: "fabric", loader_version: "0.15.11", java_path: null, existing_game_dir: null },
    });
    await context.addInitScript(instrument);
    const { page } = await openPage(context, devhost, "/mods/");

    // First page: from its answer to the frame that shows the 20th card.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="project-card"]').length >= 20);
    const first = await page.evaluate(() => ({
      answer: window.__answers.find((a) => a.cmd === "search_mods").at,
      shown: window.__seen.twenty,
      frames: window.__frames,
    }));
    const firstFrames = framesBetween(first.frames, first.answer, first.shown);
    console.log(`first page: 20th card within ${firstFrames} frame(s) of its answer (target: 2)`);

    // Scrolling to all 300 hits.
    const frameStart = await page.evaluate(() => window.__frames.length);
    for (let i = 0; i < 200; i++) {
      const count = await page.evaluate(() => {
        const main = document.querySelector("main");
        main.scrollTop = main.scrollHeight;
        return document.querySelectorAll('[data-testid="project-card"]').length;
      });
      if (count >= TOTAL) break;
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(500);
    // Every search of the visit, the first page included.
    const searches = fake.requests.filter((r) => r.path === "/v2/search").length;
    const scrollFrames = await page.evaluate((from) => window.__frames.slice(from), frameStart);
    const deltas = scrollFrames.slice(1).map((t, i) => t - scrollFrames[i]);
    console.log(`scrolling to ${TOTAL} hits: ${searches} searches (target: 15), p95 frame ${p95(deltas).toFixed(1)} ms (target: < 25)`);
    if (searches !== 15) failed = true;

    // 2,000 installed items.
    const game = instance.game_dir;
    mkdirSync(join(game, "mods"), { recursive: true });
    const records = localModRecords(join(game, "mods"), INSTALLED, { stem: "bench", title: "Bench mod", digits: 4, author: "Bench" });
    writeFileSync(join(game, "tolvar_mods.json"), JSON.stringify(records, null, 2));
    await page.evaluate(() => window.next.router.push("/mods/installed/"));
    await page.getByText(`Bench mod ${String(INSTALLED - 1).padStart(4, "0")}`).waitFor({ timeout: 30000 });
    await page.waitForTimeout(500);
    const listed = await page.evaluate(() => ({
      answer: window.__answers.filter((a) => a.cmd === "list_installed_mods").at(-1).at,
      shown: window.__seen.installed,
      frames: window.__frames,
      built: document.querySelectorAll('[data-testid="installed-card"]').length,
    }));
    console.log(
      `installed list of ${INSTALLED}: shown within ${framesBetween(listed.frames, listed.answer, listed.shown)} frame(s) of its answer (target: 10)`,
    );
    const builtOk = listed.built > 0 && listed.built <= BUILT_LIMIT;
    console.log(`${builtOk ? "ok  " : "FAIL"} ${listed.built} of ${INSTALLED} installed cards built at the top (<= ${BUILT_LIMIT})`);
    if (!builtOk) failed = true;

    // Scrolling through the whole list, one step a frame, to its last item (the oldest). Bounded by a step count
    // and a time limit; the end not reached within the steps fails.
    await page.evaluate(installScrollProbe);
    const scrolled = await page.evaluate(
      async ({ limitMs, last }) => {
        let most = 0;
        const count = () => document.querySelectorAll('[data-testid="installed-card"]').length;
        const run = await window.__scrollToEnd(document.querySelector("main"), limitMs, () => {
          most = Math.max(most, count());
        });
        await window.__frame();
        await new Promise((resolve) => setTimeout(resolve, 300));
        const longest = window.__longTasks.filter(([at]) => at >= run.started).reduce((m, [, d]) => Math.max(m, d), 0);
        const lastShown = [...document.querySelectorAll('[data-testid="installed-card"]')].some((c) =>
          c.textContent.includes(last),
        );
        return { ...run, reached: run.reached && lastShown, most, longest };
      },
      { limitMs: 120000, last: "Bench mod 0000" },
    );
    const through = `${scrolled.steps} steps in ${scrolled.ms.toFixed(0)} ms, at most ${scrolled.most} cards built`;
    console.log(
      `${scrolled.reached ? "ok  " : scrolled.steps >= scrolled.maxSteps ? "FAIL" : "OVER"} scrolling to the last item: ${through}, ` +
        `p95 frame ${scrolled.p95.toFixed(1)} ms (target: < 25), longest task ${scrolled.longest.toFixed(0)} ms (target: <= 50)`,
    );
    if (!scrolled.reached && scrolled.steps >= scrolled.maxSteps) failed = true;
    if (scrolled.most > BUILT_LIMIT) failed = true;

    // Select all of the 2,000, then back to the top.
    const selectingAll = Date.now();
    await page.getByLabel("Select all").check();
    await page.getByText(`${INSTALLED} selected`).waitFor();
    console.log(`selecting all ${INSTALLED} items: ${Date.now() - selectingAll} ms`);
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await page.evaluate(() => (document.querySelector("main").scrollTop = 0));

    // Bulk disables of 100 items, in ROUNDS rounds alternating with the peer: the same work on disk done from
    // Node (the same 100 files moved into .disabled/ beside a copy of the 2,000, the records file rewritten as the
    // launcher writes it: a temporary file, fsync, rename). Each side's files and records are checked after it,
    // and put back, untimed, before the next round. Ours is timed on the page's clock from the click to the
    // notice, after ticking the items one by one from the top (scrolling on whenever the next item's card is not
    // built yet, bounded by a step count); the list refreshes it causes are counted after a settling wait that is
    // not part of the figure.
    const byId = new Map(records.map((r) => [r.id, r]));
    const peerGame = join(temp, "peer-game");
    mkdirSync(join(peerGame, "mods"), { recursive: true });
    for (const r of records) copyFileSync(join(game, "mods", r.file_name), join(peerGame, "mods", r.file_name));
    writeFileSync(join(peerGame, "tolvar_mods.json"), JSON.stringify(records, null, 2));
    const ours = [];
    const peer = [];
    // The peer's items: the first 100 in the list's order (newest first), as ours ticks them.
    const peerIds = records.slice(-100).map((r) => r.id);
    const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : "none");

    const oursRound = async (round) => {
      const selecting = Date.now();
      const ticked = await page.evaluate(async () => {
        const main = document.querySelector("main");
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const clicked = new Set();
        for (let steps = 0; clicked.size < 100 && steps < 2000; steps++) {
          const next = document.querySelector(`[data-testid="installed-card"][data-index="${clicked.size}"]`);
          if (next && !clicked.has(next.dataset.modId)) {
            next.querySelector('input[type="checkbox"]').click();
            clicked.add(next.dataset.modId);
          } else {
            main.scrollTop += 200;
          }
          await frame();
        }
        return [...clicked];
      });
      await page.getByText("100 selected").waitFor();
      const tickedMs = Date.now() - selecting;
      const listsBefore = await page.evaluate(() => window.__answers.filter((a) => a.cmd === "list_installed_mods").length);
      const clickedAt = await page.evaluate(() => {
        window.__noticeAt = null;
        const observer = new MutationObserver(() => {
          if (document.body.textContent.includes("Disabled 100 items.")) {
            window.__noticeAt = performance.now();
            observer.disconnect();
          }
        });
        observer.observe(document.body, { childList: true, characterData: true, subtree: true });
        return performance.now();
      });
      await page.getByRole("button", { name: "Disable", exact: true }).click();
      await page.getByText("Disabled 100 items.").waitFor({ timeout: 60000 });
      await page.waitForTimeout(500);
      const disabled = await page.evaluate(
        ({ from, before }) => {
          const lists = window.__answers.filter((a) => a.cmd === "list_installed_mods").slice(before);
          return {
            notice: window.__noticeAt - from,
            refreshes: lists.length,
            lastRefresh: lists.length ? lists.at(-1).at - from : null,
            disable: window.__answers.find((a) => a.cmd === "set_mods_enabled" && a.at >= from)?.at - from,
          };
        },
        { from: clickedAt, before: listsBefore },
      );
      const wrong = turnedOff(game, new Set(ticked), byId);
      if (ticked.length !== 100 || wrong) {
        failed = true;
        console.log(`FAIL round ${round}: the page's disable of ${ticked.length} ticked items: ${wrong ?? "not 100 ticked"}`);
      }
      if (disabled.refreshes > 2) failed = true;
      if (ticked.some((id) => !peerIds.includes(id))) console.log(`  round ${round}: ours ticked other items than the peer moves`);
      ours.push(disabled.notice);
      console.log(
        `  round ${round} page: ticking 100 of the ${INSTALLED} items one by one ${tickedMs} ms; notice ` +
          `${ms(disabled.notice)} after the click (answer ${ms(disabled.disable)}, last list refresh ` +
          `${ms(disabled.lastRefresh)}), ${disabled.refreshes} list refresh(es) (target: at most 2)`,
      );
      // Put back through the bridge, and the page reopened on the list as it is now.
      await devhost.invoke("set_mods_enabled", { instanceId: instance.id, changes: ticked.map((id) => ({ mod_id: id, enabled: true })) });
      const back = turnedOff(game, new Set(), byId);
      if (back) throw new Error(`the items turned back on are not all back: ${back}`);
      await page.reload();
      await page.getByText(`Bench mod ${String(INSTALLED - 1).padStart(4, "0")}`).waitFor({ timeout: 30000 });
    };

    const peerRound = (round) => {
      const off = new Set(peerIds);
      const started = performance.now();
      writeToggles(peerGame, records, off);
      const took = performance.now() - started;
      const wrong = turnedOff(peerGame, off, byId);
      if (wrong) {
        failed = true;
        console.log(`FAIL round ${round}: the peer's disable: ${wrong}`);
      }
      peer.push(took);
      console.log(`  round ${round} peer: 100 files moved and the records rewritten in ${took.toFixed(1)} ms`);
      writeToggles(peerGame, records, new Set(), off);
      const back = turnedOff(peerGame, new Set(), byId);
      if (back) throw new Error(`the peer's items turned back on are not all back: ${back}`);
    };

    for (let round = 1; round <= ROUNDS; round++) {
      if (round % 2) {
        await oursRound(round);
        peerRound(round);
      } else {
        peerRound(round);
        await oursRound(round);
      }
    }
    console.log(
      `bulk disable of 100 (medians of ${ROUNDS} rounds): notice ${ms(median(ours))} after the click; the same ` +
        `work on disk from Node ${median(peer).toFixed(1)} ms`,
    );
  } finally {
    await context?.close();
    await devhost?.stop();
    await fake?.close();
    rmSync(temp, { recursive: true, force: true });
  }
  if (failed) {
    console.error("content bench: a request or refresh count is off");
    process.exit(1);
  }
}

await main();
