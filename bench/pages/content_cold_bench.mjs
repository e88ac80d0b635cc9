// The content browser's cold list in headless Chromium against tolvar-devhost and a loopback Modrinth fake that
// answers every request after REPLY_MS: from the press on the sidebar's "Explore mods" link on a freshly opened
// home page (the route's code and its queries not loaded yet) to the 20th card of the first page, against its
// floor, one reply plus the search box's debounce. Each round opens a new page document; the medians are printed
// with the ratio. It judges nothing and fails only when the list does not come.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see tests/e2e/support/harness.mjs).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  endpointsWith,
  json,
  launchBrowser,
  startDevhost,
  startFake,
  webDir,
} from "../../tests/e2e/support/harness.mjs";
import { searchHit } from "./search_hit.mjs";

const REPLY_MS = 20;
const ROUNDS = Number(process.env.CONTENT_COLD_ROUNDS ?? 5);
const DEBOUNCE_MS = Number(
  /SEARCH_DEBOUNCE_MS = (\d+)/.exec(readFileSync(join(webDir, "components/content/rules.ts"), "utf8"))?.[1] ?? NaN,
);
const hit = (i) => searchHit(i);

// On the page's clock: the press, when each command was sent and answered, when the 20th card first exists.
function instrument() {
  window.__cold = { commands: [] };
  document.addEventListener("pointerdown", () => (window.__cold.pressed ??= performance.now()), true);
  new MutationObserver(() => {
    if (!window.__cold.twenty && document.querySelectorAll('[data-testid="project-card"]').length >= 20)
      window.__cold.twenty = performance.now();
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

async function main() {
  const temp = mkdtempSync(join(tmpdir(), "tolvar-content-cold-"));
  const fake = await startFake(async (req, res, body, url) => {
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
  const devhost = await startDevhost(join(temp, "home"), endpoints);
  const { context } = await launchBrowser(join(temp, "profile"), devhost.origin);
  const rounds = [];
  try {
    await devhost.invoke("login_offline", { username: "Bench" });
    await devhost.invoke("force_network_check");
    await devhost.invoke("create_instance", {
      request: { name: "Bench", minecraft_version: "1.20.1", loader: "fabric", loader_version: "0.15.11", java_path: null, existing_game_dir: null },
    });
    await context.addInitScript(instrument);
    for (let round = 1; round <= ROUNDS; round++) {
      const page = await context.newPage();
      await page.goto(`${devhost.origin}/?token=${devhost.token}`, { waitUntil: "load" });
      const link = page.getByRole("link", { name: "Explore mods", exact: true });
      await link.waitFor();
      await page.getByText("Bench", { exact: true }).first().waitFor();
      await page.waitForTimeout(1000);
      const searchesBefore = fake.requests.filter((r) => r.path === "/v2/search").length;
      await link.click();
      await page.waitForFunction(() => window.__cold.twenty !== undefined, null, { timeout: 30000 });
      const t = await page.evaluate(() => {
        const c = window.__cold;
        const from = (cmd) => c.commands.find((e) => e.cmd === cmd && e.sent >= c.pressed);
        return {
          list: c.twenty - c.pressed,
          searchSent: from("search_mods")?.sent - c.pressed,
          instanceAnswered: from("get_instance")?.answered - c.pressed,
        };
      });
      const searches = fake.requests.filter((r) => r.path === "/v2/search").length - searchesBefore;
      rounds.push(t);
      console.log(
        `  round ${round}: list ${t.list.toFixed(0)} ms, search sent at ${t.searchSent.toFixed(0)} ms, ` +
          `get_instance answered at ${Number.isNaN(t.instanceAnswered) ? "-" : t.instanceAnswered.toFixed(0)} ms, ` +
          `${searches} search(es)`,
      );
      await page.close();
    }
  } finally {
    await context.close();
    await devhost.stop();
    await fake.close();
    rmSync(temp, { recursive: true, force: true });
  }
  const list = median(rounds.map((r) => r.list));
  const floor = REPLY_MS + DEBOUNCE_MS;
  console.log(
    `content cold list (median of ${ROUNDS}): ${list.toFixed(0)} ms from the press to the 20th card; ` +
      `search sent at ${median(rounds.map((r) => r.searchSent)).toFixed(0)} ms`,
  );
  console.log(
    `floor: one reply ${REPLY_MS} ms + debounce ${DEBOUNCE_MS} ms = ${floor} ms; ` +
      `cold / floor ${(list / floor).toFixed(2)}x (target 1.5x)`,
  );
}

await main();
