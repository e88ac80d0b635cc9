// The embedded site in a real browser: headless Chromium against tolvar-devhost (temporary HOME, Modrinth
// pointed at a loopback fake that answers every request, every other outside service at a closed loopback port). Loads every route document, runs the bridge contract (native
// commands through `api`, a native event), and checks the Content-Security-Policy and that no request leaves
// 127.0.0.1.
// Environment: TOLVAR_DEVHOST (the executable), TOLVAR_WEB_DIR (web/, for playwright-core), TOLVAR_CHROMIUM.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";

const devhostPath = process.env.TOLVAR_DEVHOST ?? new URL("../../build/bin/tolvar-devhost", import.meta.url).pathname;
const webDir = process.env.TOLVAR_WEB_DIR ?? new URL("../../web", import.meta.url).pathname;
const chromiumPath = process.env.TOLVAR_CHROMIUM ?? "/usr/bin/chromium";
const { chromium } = await import(pathToFileURL(join(webDir, "node_modules/playwright-core/index.mjs")).href);

const ENDPOINT_KEYS = [
  "mojang_meta", "mojang_resources", "minecraft_services", "session_server", "mojang_api", "microsoft_login",
  "xbox_user_auth", "xbox_xsts", "modrinth", "modrinth_cdn", "curseforge", "fabric_meta", "quilt_meta",
  "forge_files", "forge_maven", "neoforge_maven", "forgewrapper_maven", "adoptium", "mineskin", "player_heads",
  "paste", "connectivity_check", "update_feed", "launcher_site", "discord_cdn",
];

const DOCUMENTS = [
  "/",
  "/instances/",
  "/mods/",
  "/mods/details/?id=AANobbMI&source=modrinth&type=mod",
  "/mods/installed/",
  "/skin/",
  "/settings/",
  "/downloads/",
  "/404.html",
  "/_not-found/",
  "/no/such/page/",
];

async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function startDevhost(home, endpointsFile) {
  const child = spawn(devhostPath, ["--endpoints", endpointsFile], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, ".local/share") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^listening (http:\/\/127\.0\.0\.1:\d+\/\?token=\w+)$/m.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`devhost exited with ${code}: ${stderr}`)));
    setTimeout(() => reject(new Error(`devhost did not start: ${stderr}`)), 15000).unref();
  });
  return { child, url };
}

describe("embedded site on the devhost", () => {
  let temp;
  let fakeModrinth;
  let devhost;
  let startUrl;
  let origin;
  let context;
  let commands;
  const offsite = [];
  const violations = [];

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-e2e-"));
    const dead = `http://127.0.0.1:${await closedPort()}`;
    // Reachable Modrinth makes the connectivity state "online", so going always-offline emits an event.
    fakeModrinth = createHttpServer((req, res) => res.writeHead(200, { "Content-Type": "application/json" }).end("[]"));
    await new Promise((resolve) => fakeModrinth.listen(0, "127.0.0.1", resolve));
    const endpoints = Object.fromEntries(ENDPOINT_KEYS.map((k) => [k, dead]));
    endpoints.modrinth = `http://127.0.0.1:${fakeModrinth.address().port}`;
    const endpointsFile = join(temp, "endpoints.json");
    writeFileSync(endpointsFile, JSON.stringify(endpoints));
    devhost = startDevhost(join(temp, "home"), endpointsFile);
    startUrl = await devhost.url;
    origin = new URL(startUrl).origin;

    const list = spawn(devhostPath, ["--list-commands"]);
    let names = "";
    list.stdout.on("data", (d) => (names += d));
    await new Promise((resolve) => list.on("exit", resolve));
    commands = new Set(names.split("\n").filter(Boolean));

    context = await chromium.launchPersistentContext(join(temp, "profile"), {
      executablePath: chromiumPath,
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
    // Every request is seen here; anything not addressed to the devhost is recorded and never sent.
    await context.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + "/")) return route.continue();
      offsite.push(url);
      return route.abort();
    });
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`),
      );
    });
  });

  after(async () => {
    await context?.close();
    devhost?.child.kill("SIGTERM");
    if (devhost) await new Promise((resolve) => (devhost.child.exitCode !== null ? resolve() : devhost.child.on("exit", resolve)));
    fakeModrinth?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  async function openPage(path) {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
    });
    const response = await page.goto(origin + path, { waitUntil: "load" });
    await page.waitForFunction(() => window.__TOLVAR_API__ !== undefined);
    return { page, response, errors };
  }

  it("serves every document with its policy, runs it without violations and loads nothing from elsewhere", async () => {
    const first = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    await first.page.close();
    for (const path of DOCUMENTS) {
      const { page, response, errors } = await openPage(path);
      assert.equal(response.status(), 200, path);
      assert.match(response.headers()["content-type"], /^text\/html/, path);
      const policy = response.headers()["content-security-policy"];
      assert.ok(policy, `${path} has no Content-Security-Policy header`);
      const scriptSrc = policy.split(";").map((d) => d.trim()).find((d) => d.startsWith("script-src "));
      assert.match(scriptSrc, /^script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+$/, path);
      const meta = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
      assert.ok(meta?.includes(scriptSrc), `${path} does not state its policy in a meta element`);
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      assert.equal(await page.title(), "Tolvar Launcher");
      assert.deepEqual(await page.evaluate(() => window.__violations), [], path);
      assert.deepEqual(errors, [], path);
      await page.close();
    }
    assert.deepEqual(offsite, []);
  });

  it("keeps the devhost token across documents and holds the bridge contract", async () => {
    // The second document is opened without ?token: the one of the first document is kept for the session.
    const { page } = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    await page.goto(origin + "/settings/");
    await page.waitForFunction(() => window.__TOLVAR_API__ !== undefined);
    const contract = readFileSync(new URL("./bridge_contract.js", import.meta.url), "utf8");
    const outcome = await page.evaluate(`(${contract})(${JSON.stringify([...commands])})`);
    assert.equal(outcome.transport, "devhost");
    const failed = outcome.results.filter((r) => !r.ok);
    assert.deepEqual(failed, [], JSON.stringify(outcome.results, null, 2));
    const ran = outcome.results.filter((r) => !String(r.detail).startsWith("skipped")).length;
    assert.ok(ran >= 6, `only ${ran} contract checks ran`);
    if (commands.has("set_offline_mode") && commands.has("get_network_status")) {
      const event = outcome.results.find((r) => r.name.startsWith("a native event"));
      assert.equal(event.detail, "", "the event check did not run");
    }
    await page.close();
  });

  it("rejects a method whose command is not built yet as TolvarApiError", async (t) => {
    const probes = { get_release_notes: "updates.releaseNotes", list_worlds: "worlds.list", get_gpus: "system.getGpus" };
    const missing = Object.keys(probes).find((c) => !commands.has(c));
    if (!missing) {
      t.skip("every probe command is built");
      return;
    }
    const { page } = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    const error = await page.evaluate(async (path) => {
      const [group, method] = path.split(".");
      try {
        await window.__TOLVAR_API__[group][method]("x");
        return null;
      } catch (e) {
        return { name: e.name, message: e.message, technical: e.technical, retryable: e.retryable };
      }
    }, probes[missing]);
    assert.deepEqual(error, {
      name: "TolvarApiError",
      message: "Something went wrong.",
      technical: `Command ${missing} not found`,
      retryable: false,
    });
    await page.close();
  });

  it("navigates between routes with the route payloads, without loading a new document", async () => {
    const { page } = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    const payloads = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname.endsWith(".txt")) payloads.push([r.status(), r.headers()["content-type"]]);
    });
    await page.evaluate(() => {
      window.__sameDocument = true;
    });
    await page.evaluate(() => window.next.router.push("/instances/"));
    await page.waitForURL(origin + "/instances/");
    await page.waitForFunction(() => document.readyState === "complete");
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "navigation reloaded the document");
    assert.ok(payloads.length > 0, "no route payload was fetched");
    for (const [status, type] of payloads) {
      assert.equal(status, 200);
      assert.match(type, /^text\/plain/);
    }
    await page.close();
    assert.deepEqual(offsite, []);
  });
});
