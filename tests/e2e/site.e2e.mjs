// The embedded site in a real browser: headless Chromium against tolvar-devhost (temporary HOME, Modrinth
// pointed at a loopback fake that answers every request, every other outside service at a closed loopback port). Loads every route document, runs the bridge contract (native
// commands through `api`, a native event), and checks the Content-Security-Policy and that no request leaves
// 127.0.0.1.
// Environment: TOLVAR_DEVHOST (the executable), TOLVAR_WEB_DIR (web/, for playwright-core), TOLVAR_CHROMIUM.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closedPort, ENDPOINT_KEYS, launchBrowser, listCommands, outputDir, startDevhost } from "./support/harness.mjs";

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

describe("embedded site on the devhost", () => {
  let temp;
  let fakeModrinth;
  let fakeCheck;
  let modrinthUp = true;
  let devhost;
  let startUrl;
  let origin;
  let context;
  let commands;
  let offsite = [];
  const violations = [];

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-e2e-"));
    const dead = `http://127.0.0.1:${await closedPort()}`;
    // The connectivity fakes: Modrinth answers while `modrinthUp` holds (the state is "online"), else 503; the
    // general check always answers 204, so a Modrinth outage reads "limited".
    fakeModrinth = createHttpServer((req, res) =>
      modrinthUp ? res.writeHead(200, { "Content-Type": "application/json" }).end("[]") : res.writeHead(503).end(),
    );
    await new Promise((resolve) => fakeModrinth.listen(0, "127.0.0.1", resolve));
    fakeCheck = createHttpServer((req, res) => res.writeHead(req.url === "/generate_204" ? 204 : 404).end());
    await new Promise((resolve) => fakeCheck.listen(0, "127.0.0.1", resolve));
    const endpoints = Object.fromEntries(ENDPOINT_KEYS.map((k) => [k, dead]));
    endpoints.modrinth = `http://127.0.0.1:${fakeModrinth.address().port}`;
    endpoints.connectivity_check = `http://127.0.0.1:${fakeCheck.address().port}`;
    endpoints.featured_server = dead.slice("http://".length); // host:port, seeded into new server lists
    devhost = await startDevhost(join(temp, "home"), endpoints);
    startUrl = devhost.startUrl;
    origin = devhost.origin;
    commands = await listCommands();

    const browser = await launchBrowser(join(temp, "profile"), origin);
    context = browser.context;
    offsite = browser.offsite;
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`),
      );
    });
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    fakeModrinth?.close();
    fakeCheck?.close();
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
    // Each document opens in a new tab, which has no token of its own yet.
    const token = new URL(startUrl).searchParams.get("token");
    for (const path of DOCUMENTS) {
      const { page, response, errors } = await openPage(`${path}${path.includes("?") ? "&" : "?"}token=${token}`);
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

  it("signs in offline, shows the shell with its account menu, switches and forgets accounts, keeps the theme", async () => {
    mkdirSync(outputDir, { recursive: true });
    const { page, errors } = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    await page.setViewportSize({ width: 1280, height: 800 });
    // Start from no stored accounts: the contract checks above signed one in.
    await page.evaluate(async () => {
      const api = window.__TOLVAR_API__;
      for (const a of await api.auth.listAccounts()) await api.auth.removeAccount(a.profile.id);
    });
    await page.reload();
    // No account was ever stored here: a first start is not greeted as a return.
    await page.getByRole("heading", { name: "Welcome to Tolvar Launcher" }).waitFor();
    assert.equal(await page.getByText("Welcome back").count(), 0);
    const playOffline = page.getByRole("button", { name: "Play offline" });
    assert.equal(await playOffline.isDisabled(), true);
    await page.getByPlaceholder("Username").fill("   ");
    assert.equal(await playOffline.isDisabled(), true, "a blank name must keep the button disabled");
    await page.getByPlaceholder("Username").fill("ThisNameIsFarTooLong");
    await playOffline.click();
    await page.getByText("Enter a username between 1 and 16 characters.").waitFor();
    assert.equal(await page.getByPlaceholder("Username").inputValue(), "ThisNameIsFarTooLong");
    // The form comes back from its spinner with the focus on the control the player used.
    const focusOn = (name) =>
      page
        .waitForFunction(
          (n) => (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent) === n,
          name,
          { timeout: 5000 },
        )
        .catch(async () =>
          assert.fail(`the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}, not ${name}`),
        );
    await focusOn("Username");
    // The devhost has no sign-in window (and a build may have no client id): the native failure text replaces
    // the offline one, the buttons return and the name stays.
    await page.getByRole("button", { name: "Sign in with Microsoft" }).focus();
    await page.keyboard.press("Enter");
    const signIn = page.getByTestId("sign-in-screen");
    await signIn
      .getByRole("alert")
      .filter({
        hasText: /^(Couldn't open the sign-in window\.|Microsoft sign-in isn't set up in this build of the launcher\.)$/,
      })
      .waitFor();
    await playOffline.waitFor();
    assert.equal(await signIn.getByRole("alert").count(), 1);
    await focusOn("Sign in with Microsoft");
    assert.equal(await page.getByPlaceholder("Username").inputValue(), "ThisNameIsFarTooLong");
    await playOffline.click();
    await page.getByText("Enter a username between 1 and 16 characters.").waitFor();
    await page.screenshot({ path: join(outputDir, "sign-in.png") });

    await page.getByPlaceholder("Username").fill("  Steve ");
    await playOffline.click();
    const menuButton = page.getByTestId("account-menu-button");
    await menuButton.waitFor();
    assert.match(await menuButton.innerText(), /Steve\s+Offline session/);
    assert.equal(await page.getByTestId("account-avatar").first().innerText(), "S");
    assert.equal(await page.getByTestId("section-name").innerText(), "HOME");

    // The indicator and the offline banner follow the connectivity checks of the native side.
    const indicator = page.getByTestId("network-indicator");
    const banner = page.getByTestId("offline-banner");
    const indicatorShows = (text) =>
      page.waitForFunction((t) => document.querySelector('[data-testid="network-indicator"]')?.textContent === t, text);
    const forceCheck = () => page.evaluate(() => window.__TOLVAR_API__.network.forceCheck());
    await indicatorShows("ONLINE");
    assert.equal(await banner.count(), 0);
    modrinthUp = false;
    await forceCheck();
    await indicatorShows("LIMITED");
    assert.equal(await banner.innerText(), "Modrinth is temporarily unavailable — installed games and mods are still available.");
    await page.screenshot({ path: join(outputDir, "shell-limited.png") });
    modrinthUp = true;
    await forceCheck();
    await indicatorShows("ONLINE");
    await banner.waitFor({ state: "detached" });
    await page.evaluate(() => window.__TOLVAR_API__.settings.setOfflineMode("alwaysoffline"));
    await indicatorShows("OFFLINE");
    assert.equal(await banner.innerText(), "You're offline — installed games and mods are still available.");
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await page.evaluate(() => window.__TOLVAR_API__.settings.setOfflineMode("automatic"));
    await indicatorShows("ONLINE");
    modrinthUp = false;
    await forceCheck();
    await indicatorShows("LIMITED");
    assert.equal(await banner.count(), 0, "a dismissed banner stays hidden until the document reloads");
    modrinthUp = true;
    await forceCheck();
    await indicatorShows("ONLINE");

    // The beta popover copies the debug info and says so in a toast that can be dismissed.
    await page.getByRole("button", { name: "Beta" }).click();
    const beta = page.getByRole("dialog", { name: "About this beta" });
    await beta.getByText("You're using an early beta, so expect some rough edges. Thanks for testing it.").waitFor();
    await beta.getByText(/^v\d+\.\d+\.\d+/).waitFor();
    await beta.getByRole("button", { name: "Copy debug info" }).click();
    const copied = page.getByRole("status").filter({ hasText: "Debug info copied." });
    await copied.waitFor();
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(clip, /^Tolvar Launcher \d+\.\d+\.\d+ \(beta\)\n(OS: linux \S+ \(\w+\)\n)?WebView: Mozilla\/5\.0 .*Chrome/);
    await page.keyboard.press("Escape");
    await beta.waitFor({ state: "detached" });
    await copied.getByRole("button", { name: "Dismiss" }).click();
    await copied.waitFor({ state: "detached" });

    // The download chip follows the progress events: the first active download by name, its share, the others.
    const progress = (task_id, name, downloaded_bytes, total_bytes, status) =>
      page.evaluate(
        (p) => window.__TOLVAR_EVENT__("download://progress", p),
        { task_id, name, downloaded_bytes, total_bytes, speed_bps: 0, status, error: null },
      );
    await progress("t3", "c-assets", 10, 40, "downloading");
    await progress("t1", "a-client", 0, 0, "queued");
    await progress("t2", "b-libraries", 5, 10, "paused");
    await progress("t4", "0-done", 10, 10, "completed");
    const chip = page.getByTestId("download-chip");
    await chip.waitFor();
    assert.deepEqual((await chip.innerText()).split(/\s+/), ["a-client", "0%", "+2"]);
    await progress("t1", "a-client", 0, 0, "cancelled");
    await progress("t2", "b-libraries", 10, 10, "completed");
    await page.waitForFunction(() => document.querySelector('[data-testid="download-chip"]')?.innerText.includes("25%"));
    assert.deepEqual((await chip.innerText()).split(/\s+/), ["c-assets", "25%"]);
    await progress("t3", "c-assets", 40, 40, "completed");
    await chip.waitFor({ state: "detached" });

    // A crash brings up the crash helper (titled "Minecraft" when the instance can't be read); a clean exit
    // opens nothing.
    const exit = (payload) => page.evaluate((p) => window.__TOLVAR_EVENT__("launch://exit", p), payload);
    await exit({ instance_id: "no-such-instance", code: 0, crashed: false });
    await exit({ instance_id: "no-such-instance", code: 1, crashed: true });
    const helper = page.getByRole("dialog", { name: "Minecraft crash helper" });
    await helper.waitFor();
    assert.equal(await page.getByRole("dialog").count(), 1);
    assert.equal(await helper.getByRole("heading").innerText(), "Minecraft crashed");
    await helper.getByText("Here's what the log shows.").waitFor();
    await page.keyboard.press("Escape");
    await helper.waitFor({ state: "detached" });

    // A second account through the dialog, then back to the first through the menu.
    await menuButton.click();
    assert.equal(await page.getByTestId("other-accounts").count(), 0, "one account shows no list of others");
    await page.getByRole("menuitem", { name: "Add account" }).click();
    const dialog = page.getByRole("dialog", { name: "Add account" });
    await dialog.getByPlaceholder("Username").fill("Alex");
    await dialog.getByRole("button", { name: "Play offline" }).click();
    await page.getByText("Signed in as Alex.").waitFor();
    assert.equal(await dialog.count(), 0);
    assert.match(await menuButton.innerText(), /Alex/);

    await menuButton.click();
    await page.getByTestId("other-accounts").getByRole("menuitem", { name: /Steve/ }).click();
    await page.getByText("Switched to Steve.").waitFor();
    assert.match(await menuButton.innerText(), /Steve/);
    await menuButton.click();
    const others = page.getByTestId("other-accounts");
    assert.match(await others.innerText(), /Alex\s+Offline/);
    await others.getByRole("menuitem", { name: /Alex/ }).hover();
    await others.getByRole("button", { name: "Forget this account" }).click();
    await others.waitFor({ state: "detached" });
    const stored = await page.evaluate(() => window.__TOLVAR_API__.auth.listAccounts());
    assert.deepEqual(stored.map((a) => a.profile.name), ["Steve"]);
    await page.mouse.click(640, 500);
    await page.getByTestId("account-menu").waitFor({ state: "detached" });
    await page.screenshot({ path: join(outputDir, "shell-obsidian.png") });

    // The stored theme is applied before the first paint of the next document.
    await page.evaluate(() => {
      localStorage.setItem("tolvar:themePreset", "sakura");
      localStorage.setItem("tolvar:accentColor", "sakura");
    });
    await page.reload();
    await menuButton.waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "sakura");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(43, 11, 31)");
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim()),
      "#ff7eb6",
    );
    // Sakura's petals fall in the overlay layer, follow the effects switch at once, and pause while a game runs.
    const petals = () => page.locator('.fx-overlay[data-effect="petals"] .fx-particle').count();
    // The layer's code loads once the theme is read.
    await page.locator('.fx-overlay[data-effect="petals"]').waitFor();
    assert.equal(await petals(), 32);
    await page.evaluate(() => document.documentElement.setAttribute("data-effects", "off"));
    await page.locator(".fx-layer").first().waitFor({ state: "detached" });
    await page.evaluate(() => document.documentElement.removeAttribute("data-effects"));
    await page.locator('.fx-overlay[data-effect="petals"]').waitFor();
    // The new layer subscribes once its first frame is drawn.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.evaluate(() => window.__TOLVAR_EVENT__("launch://started", { instance_id: "g", started_at: 1 }));
    await page.locator(".fx-overlay[data-paused]").waitFor();
    await page.evaluate(() => window.__TOLVAR_EVENT__("launch://exit", { instance_id: "g", code: 0, crashed: false }));
    await page.locator(".fx-overlay:not([data-paused])").waitFor();
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await page.locator(".fx-overlay").evaluate((e) => getComputedStyle(e).display), "none");
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await page.mouse.move(640, 500);
    await page.getByRole("link", { name: "Settings" }).click();
    await page.waitForURL(/\/settings\/?$/);
    assert.equal(await page.getByTestId("section-name").innerText(), "SETTINGS");
    const current = await page.locator('nav[aria-label="Main navigation"] a[aria-current="page"]').allInnerTexts();
    const currentLabels = await page
      .locator('nav[aria-label="Main navigation"] a[aria-current="page"]')
      .evaluateAll((links) => links.map((a) => a.getAttribute("aria-label")));
    assert.deepEqual(currentLabels, ["Settings"], String(current));
    await page.screenshot({ path: join(outputDir, "shell-sakura.png") });

    await menuButton.click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByText("Welcome back").waitFor();
    assert.equal(await page.evaluate(() => window.__TOLVAR_API__.auth.getSession()), null);
    assert.deepEqual(errors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  it("signs in with Enter, refuses look-alike names and says once that an added account exists", async () => {
    const { page, errors } = await openPage(new URL(startUrl).pathname + new URL(startUrl).search);
    await page.evaluate(async () => {
      const api = window.__TOLVAR_API__;
      for (const a of await api.auth.listAccounts()) await api.auth.removeAccount(a.profile.id);
      await api.auth.logout();
    });
    await page.reload();
    const name = page.getByPlaceholder("Username");
    await name.waitFor();
    await name.fill("Ste\u200Bve");
    await name.press("Enter");
    await page
      .getByRole("alert")
      .filter({ hasText: "A username can't contain control characters, invisible characters or spaces other than a plain space." })
      .waitFor();
    assert.deepEqual(await page.evaluate(() => window.__TOLVAR_API__.auth.listAccounts()), []);
    await name.fill("Steve");
    await name.press("Enter");
    const menuButton = page.getByTestId("account-menu-button");
    await menuButton.waitFor();

    await menuButton.click();
    await page.getByRole("menuitem", { name: "Add account" }).click();
    const dialog = page.getByRole("dialog", { name: "Add account" });
    await dialog.getByPlaceholder("Username").fill("Steve");
    await dialog.getByPlaceholder("Username").press("Enter");
    await dialog.waitFor({ state: "detached" });
    const told = page.getByRole("status").filter({ hasText: "Steve is already added; switched to it." });
    await told.waitFor();
    assert.equal(await page.getByRole("status").count(), 1);
    assert.equal(await page.getByText("Signed in as Steve.").count(), 0);
    const stored = await page.evaluate(() => window.__TOLVAR_API__.auth.listAccounts());
    assert.deepEqual(stored.map((a) => a.profile.name), ["Steve"]);
    await page.evaluate(() => window.__TOLVAR_API__.auth.logout());
    assert.deepEqual(errors, []);
    assert.deepEqual(offsite, []);
    await page.close();
  });

  // Records when the sign-in heading and a video were first attached, and every request for the video.
  async function watchSignInMedia(page) {
    const requests = [];
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/login-bg.webm") requests.push(r.url());
    });
    await page.addInitScript(() => {
      window.__media = {};
      new MutationObserver(() => {
        const m = window.__media;
        if (m.heading === undefined && document.querySelector("h2")?.textContent?.startsWith("Welcome"))
          m.heading = performance.now();
        if (m.video === undefined && document.querySelector("video")) m.video = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    return requests;
  }

  it("holds the sign-in screen still when the host renders without GPU acceleration or the page is hidden", async () => {
    const token = new URL(startUrl).searchParams.get("token");
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await watchSignInMedia(page);
    await page.goto(`${origin}/?token=${token}`);
    await page.getByRole("heading", { name: /^Welcome/ }).waitFor();
    // The video comes after the screen is shown, muted, looping and playing.
    const video = page.locator('video[src="/login-bg.webm"]');
    await video.waitFor({ state: "attached" });
    const media = await page.evaluate(() => window.__media);
    assert.ok(media.video > media.heading, `video at ${media.video} ms, heading at ${media.heading} ms`);
    await page.waitForFunction(() => document.querySelector("video")?.currentTime > 0);
    assert.deepEqual(
      await video.evaluate((v) => ({ muted: v.muted, loop: v.loop, paused: v.paused })),
      { muted: true, loop: true, paused: false },
    );
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-motion-paused")), false);
    // The page hidden (a minimized window): the video goes and every animation holds.
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.locator("video").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-motion-paused")), true);
    assert.equal(
      await page.locator(".drift-a").evaluate((e) => getComputedStyle(e).animationPlayState),
      "paused",
    );
    await page.close();

    // Rendered without GPU acceleration: no video is ever attached, nor its file fetched.
    const still = await context.newPage();
    const fetched = await watchSignInMedia(still);
    await still.addInitScript(() => {
      window.__TOLVAR_RENDERING__ = "software";
    });
    await still.goto(`${origin}/?token=${token}`);
    await still.getByRole("heading", { name: /^Welcome/ }).waitFor();
    await still.waitForFunction(() => document.documentElement.hasAttribute("data-motion-paused"));
    await still.waitForTimeout(1000);
    assert.equal((await still.evaluate(() => window.__media)).video, undefined);
    assert.deepEqual(fetched, []);
    await still.close();
    assert.deepEqual(errors, []);
  });
});
