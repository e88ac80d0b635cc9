// The content browser's cold list in headless Chromium against tolvar-devhost and a loopback Modrinth fake that
// answers every request after REPLY_MS: from the press on the sidebar's "Explore mods" link on a freshly opened
// home page (the route's code and its queries not loaded yet) to the 20th card of the first page. A cold list
// sends its search as the link is pressed and never waits for the search box's debounce, so its floor is the
// route's own start (from the press to the route's search box, measured in the same rounds) plus one reply: the
// same search page asked of the fake from Node, in rounds that alternate with the page's. Each round opens a new
// page document and checks both sides' results (the cards are the fake's first 20 hits; the reply holds them);
// the medians are printed with the ratio. It judges no figure and fails only when a side did not do its work.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see tests/e2e/support/harness.mjs);
// CONTENT_COLD_ROUNDS (default 5).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  endpointsWith,
  json,
  launchBrowser,
  startDevhost,
  startFake,
} from "../../tests/e2e/support/harness.mjs";
import { searchHit } from "./search_hit.mjs";

const REPLY_MS = 20;
const PAGE_SIZE = 20;
const ROUNDS = Math.max(1, Number(process.env.CONTENT_COLD_ROUNDS ?? 5));
const hit = (i) => searchHit(i);
const expectedTitles = Array.from({ length: PAGE_SIZE }, (_, i) => hit(i).title);

// On the page's clock: the press, when each command was sent and answered, when the route's search box and the
// 20th card first exist, and the titles of the first cards then.
function instrument() {
  window.__cold = { commands: [] };
  document.addEventListener("pointerdown", () => (window.__cold.pressed ??= performance.now()), true);
  new MutationObserver(() => {
    const c = window.__cold;
    if (!c.routeShown && document.querySelector('input[type="search"][aria-label="Search"]'))
      c.routeShown = performance.now();
    const cards = document.querySelectorAll('[data-testid="project-card"]');
    if (!c.twenty && cards.length >= 20) {
      c.twenty = performance.now();
      c.titles = [...cards].slice(0, 20).map((card) => card.querySelector("h3")?.textContent ?? "");
    }
  }).observe(document, { childList: true, subtree: true });
  const original = window.fetch;
  window.fetch = async (input, init) => {
    if (!String(input).includes("/__tolvar/invoke")) return original(input, init);
    let cmd = "";
    try {
      cmd = JSON.parse(init?.body ?? "{}").cmd;
    } catch {
      // not a command call
    }
    const entry = { cmd, sent: performance.now() };
    window.__cold.commands.push(entry);
    const response = await original(input, init);
    entry.answered = performance.now();
    return response;
  };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The first page in the fake's order: each card (or hit) holds the title of the fake's hit of its place.
const titlesMatch = (titles) => titles?.length === PAGE_SIZE && titles.every((title, i) => title === expectedTitles[i]);

async function main() {
  const temp = mkdtempSync(join(tmpdir(), "tolvar-content-cold-"));
  const failures = [];
  const rounds = [];
  const replies = [];
  // Everything started is stopped in the finally, also when a later start fails.
  let fake;
  let devhost;
  let context;
  try {
    fake = await startFake(async (req, res, body, url) => {
      await new Promise((resolve) => setTimeout(resolve, REPLY_MS));
      if (url.pathname === "/generate_204") return res.writeHead(204).end();
      if (url.pathname === "/v2/tag/category") return json(res, []);
      if (url.pathname === "/v2/search") {
        const offset = Number(url.searchParams.get("offset"));
        const limit = Number(url.searchParams.get("limit"));
        return json(res, { hits: Array.from({ length: limit }, (_, i) => hit(offset + i)), offset, limit, total_hits: 1000 });
      }
      return json(res, { error: "not_found" }, 404);
    });
    const endpoints = await endpointsWith({ modrinth: fake.url, connectivity_check: fake.url });
    devhost = await startDevhost(join(temp, "home"), endpoints);
    ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
    await devhost.invoke("login_offline", { username: "Bench" });
    await devhost.invoke("force_network_check");
    await devhost.invoke("create_instance", {
      request: { name: "Bench", minecraft_version: "1.20.1", loader: "fabric", loader_version: "0.15.11", java_path: null, existing_game_dir: null },
    });
    await context.addInitScript(instrument);
    // The page asks its first search with the page's own query; the reply asks the same of the fake.
    let searchPath = `/v2/search?offset=0&limit=${PAGE_SIZE}`;

    // Ours: the press to the 20th card, on a new page document.
    const pageRound = async (round) => {
      const page = await context.newPage();
      try {
        await page.goto(`${devhost.origin}/?token=${devhost.token}`, { waitUntil: "load" });
        const link = page.getByRole("link", { name: "Explore mods", exact: true });
        await link.waitFor();
        await page.getByText("Bench", { exact: true }).first().waitFor();
        // Lets the home page's own start end before the press; not part of any figure.
        await page.waitForTimeout(1000);
        const searchesBefore = fake.requests.filter((r) => r.path === "/v2/search").length;
        await link.click();
        await page.waitForFunction(() => window.__cold.twenty !== undefined, null, { timeout: 30000 });
        const t = await page.evaluate(() => {
          const c = window.__cold;
          const from = (cmd) => c.commands.find((e) => e.cmd === cmd && e.sent >= c.pressed);
          return {
            list: c.twenty - c.pressed,
            route: c.routeShown - c.pressed,
            searchSent: from("search_mods")?.sent - c.pressed,
            instanceAnswered: from("get_instance")?.answered - c.pressed,
            titles: c.titles,
          };
        });
        const searches = fake.requests.filter((r) => r.path === "/v2/search").slice(searchesBefore);
        if (searches.length) searchPath = searches[0].url.pathname + searches[0].url.search;
        if (!titlesMatch(t.titles)) failures.push(`round ${round}: the cards are not the fake's first ${PAGE_SIZE} hits: ${JSON.stringify(t.titles?.slice(0, 3))}`);
        if (searches.length === 0) failures.push(`round ${round}: the list came without a search of the fake`);
        if (!Number.isFinite(t.route)) failures.push(`round ${round}: the route's search box never showed`);
        rounds.push(t);
        const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : "-");
        console.log(
          `  round ${round} page: list ${ms(t.list)}, route's start ${ms(t.route)}, search sent at ${ms(t.searchSent)}, ` +
            `get_instance answered at ${ms(t.instanceAnswered)}, ${searches.length} search(es)`,
        );
      } finally {
        await page.close();
      }
    };

    // The peer: one reply of the same search page, read and checked.
    const replyRound = async (round) => {
      const started = performance.now();
      const res = await fetch(fake.url + searchPath);
      const page = await res.json();
      const ms = performance.now() - started;
      const titles = page.hits?.map((h) => h.title);
      if (res.status !== 200 || !titlesMatch(titles)) failures.push(`round ${round}: the fake's reply is not its first ${PAGE_SIZE} hits`);
      replies.push(ms);
      console.log(`  round ${round} reply: ${ms.toFixed(1)} ms`);
    };

    for (let round = 1; round <= ROUNDS; round++) {
      if (round % 2) {
        await pageRound(round);
        await replyRound(round);
      } else {
        await replyRound(round);
        await pageRound(round);
      }
    }
  } finally {
    await context?.close();
    await devhost?.stop();
    await fake?.close();
    rmSync(temp, { recursive: true, force: true });
  }
  if (failures.length) {
    for (const f of failures) console.error(`FAIL ${f}`);
    process.exit(1);
  }
  const list = median(rounds.map((r) => r.list));
  const route = median(rounds.map((r) => r.route));
  const reply = median(replies);
  const floor = route + reply;
  console.log(
    `content cold list (medians of ${ROUNDS} rounds): ${list.toFixed(0)} ms from the press to the 20th card; ` +
      `search sent at ${median(rounds.map((r) => r.searchSent)).toFixed(0)} ms`,
  );
  console.log(
    `floor: the route's own start ${route.toFixed(0)} ms + one reply ${reply.toFixed(1)} ms (the fake waits ${REPLY_MS} ms) = ` +
      `${floor.toFixed(0)} ms; cold / floor ${(list / floor).toFixed(2)}x (target 1.5x) ${list <= 1.5 * floor ? "met" : "missed"}`,
  );
}

await main();
