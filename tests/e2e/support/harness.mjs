// What the browser and interop suites share: loopback fakes, a devhost on a temporary home with every outside
// service pointed at loopback, its command bridge from Node, and headless Chromium that sends nothing off the
// machine. Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM, TOLVAR_TEST_OUTPUT (all optional).
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export const devhostPath =
  process.env.TOLVAR_DEVHOST ?? new URL("../../../build/bin/tolvar-devhost", import.meta.url).pathname;
export const webDir = process.env.TOLVAR_WEB_DIR ?? new URL("../../../web", import.meta.url).pathname;
export const chromiumPath = process.env.TOLVAR_CHROMIUM ?? "/usr/bin/chromium";
export const outputDir =
  process.env.TOLVAR_TEST_OUTPUT ?? new URL("../../../build/test-output", import.meta.url).pathname;
export const fixturesDir = new URL("../../fixtures", import.meta.url).pathname;

// How long a devhost may take to exit.
const STOP_MS = 15000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

export const ENDPOINT_KEYS = [
  "mojang_meta", "mojang_resources", "minecraft_services", "session_server", "mojang_api", "microsoft_login",
  "xbox_user_auth", "xbox_xsts", "modrinth", "modrinth_cdn", "curseforge", "fabric_meta", "quilt_meta",
  "forge_files", "forge_maven", "neoforge_maven", "forgewrapper", "adoptium", "mineskin", "player_heads",
  "paste", "connectivity_check", "update_feed", "launcher_site", "discord_cdn",
];

// A loopback port nothing listens on: requests to it fail at once.
export async function closedPort() {
  const server = createNetServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// An HTTP fake on 127.0.0.1. `handler(req, res, body)` answers; every request is logged as
// { method, path, url (URL), body, at (ms) } in `requests`.
export async function startFake(handler) {
  const requests = [];
  const server = createHttpServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, "http://127.0.0.1");
      requests.push({ method: req.method, path: url.pathname, url, body: body.toString("utf8"), at: Date.now() });
      Promise.resolve(handler(req, res, body, url)).catch((e) => {
        if (!res.headersSent) res.writeHead(500);
        res.end(String(e));
      });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    server,
    // Open keep-alive connections would hold the close back.
    close: () => {
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      return closed;
    },
  };
}

// Sends a JSON answer.
export function json(res, value, status = 200) {
  res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
}

// Every endpoint at a closed loopback port, then `overrides` on top (a key → an address).
export async function endpointsWith(overrides = {}) {
  const dead = `http://127.0.0.1:${await closedPort()}`;
  const endpoints = Object.fromEntries(ENDPOINT_KEYS.map((k) => [k, dead]));
  endpoints.featured_server = dead.slice("http://".length); // host:port, seeded into new server lists
  return { ...endpoints, ...overrides };
}

// Starts tolvar-devhost on `home` with the given endpoints (written beside the home), further arguments and
// environment. Resolves once it listens: { child, origin, token, startUrl, invoke(cmd, args), stop() }.
export async function startDevhost(home, endpoints, extraArgs = [], extraEnv = {}) {
  mkdirSync(home, { recursive: true });
  const endpointsFile = `${home}.endpoints.json`;
  writeFileSync(endpointsFile, JSON.stringify(endpoints));
  const child = spawn(devhostPath, ["--endpoints", endpointsFile, ...extraArgs], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, ".local/share"), ...extraEnv },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const { origin, token } = await new Promise((resolve, reject) => {
    // A devhost that never says it listens is ended, so no caller is left with a process it cannot stop.
    const late = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`devhost did not start: ${stderr}`));
    }, 15000);
    late.unref();
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^listening (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\w+)$/m.exec(out);
      if (m) {
        clearTimeout(late);
        resolve({ origin: m[1], token: m[2] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(late);
      reject(new Error(`devhost exited with ${code}: ${stderr}`));
    });
  });
  const invoke = async (cmd, args = {}) => {
    const res = await fetch(`${origin}/__tolvar/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tolvar-Token": token },
      body: JSON.stringify({ cmd, args }),
    });
    const envelope = await res.json();
    if (!envelope.ok) throw new Error(`${cmd}: ${JSON.stringify(envelope.error)}`);
    return envelope.value;
  };
  // SIGTERM, then SIGKILL and an error when the devhost has not exited within STOP_MS.
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", () => resolve(true)));
    child.kill("SIGTERM");
    if (await Promise.race([exited, sleep(STOP_MS).then(() => false)])) return;
    child.kill("SIGKILL");
    await exited;
    throw new Error(`devhost did not exit within ${STOP_MS} ms of SIGTERM: ${stderr.slice(-2000)}`);
  };
  return { child, origin, token, startUrl: `${origin}/?token=${token}`, invoke, stop, stderr: () => stderr };
}

// The command names the devhost knows.
export async function listCommands() {
  const list = spawn(devhostPath, ["--list-commands"]);
  let names = "";
  list.stdout.on("data", (d) => (names += d));
  const exited = new Promise((resolve) => list.once("exit", () => resolve(true)));
  if (!(await Promise.race([exited, sleep(STOP_MS).then(() => false)]))) {
    list.kill("SIGKILL");
    throw new Error(`devhost --list-commands did not finish within ${STOP_MS} ms`);
  }
  return new Set(names.split("\n").filter(Boolean));
}

// Headless Debian Chromium through playwright-core with a persistent profile. Requests to `origin` pass;
// an address listed in `intercept` (exact URL → { status, contentType, body } or a function of the URL) is
// answered here; anything else is recorded in `offsite` and aborted, so nothing leaves the machine.
export async function launchBrowser(profileDir, origin, intercept = {}) {
  const { chromium } = await import(pathToFileURL(join(webDir, "node_modules/playwright-core/index.mjs")).href);
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    permissions: ["clipboard-read", "clipboard-write"],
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
  const offsite = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + "/")) return route.continue();
    const answer = typeof intercept === "function" ? intercept(url) : intercept[url];
    if (answer) return route.fulfill(answer);
    offsite.push(url);
    return route.abort();
  });
  return { context, offsite };
}

// Opens `path` (token added) in a new tab of `context` and waits for the bridge; page errors are collected.
export async function openPage(context, devhost, path) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const response = await page.goto(`${devhost.origin}${path}${path.includes("?") ? "&" : "?"}token=${devhost.token}`, {
    waitUntil: "load",
  });
  await page.waitForFunction(() => window.__TOLVAR_API__ !== undefined);
  return { page, response, errors };
}

// Saves a screenshot of `page` as <output>/<name>.png.
export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: join(outputDir, `${name}.png`) });
}
