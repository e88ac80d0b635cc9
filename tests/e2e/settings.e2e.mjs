// The settings, storage, about and downloads pages and the update experience in a real browser: headless
// Chromium against tolvar-devhost on a temporary home, the update feed a loopback fake whose latest record is
// newer, equal, slow or failing as each test needs, every other outside service at a closed loopback port; and the
// theme effects while the stand-in game (served by a loopback fake of Mojang's hosts) runs.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM, TOLVAR_TEST_OUTPUT.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { endpointsWith, json, launchBrowser, openPage, screenshot, startDevhost, startFake } from "./support/harness.mjs";
import { makePng } from "./support/png.mjs";
import { buildStandInGame, startFakeMojang } from "./support/stand-in-game.mjs";

const RUNNING = "0.2.2";
const APP_ID = "com.tolvarlauncher.app";

const record = (version, feed) => ({
  version,
  notes: `Notes of ${version}`,
  pub_date: "2026-05-01T10:00:00Z",
  platforms: { "linux-x86_64-executable": { url: `${feed}/pkg/${version}`, signature: "bm90IGEgc2lnbmF0dXJl" } },
});

// The update feed: `latest` is "newer", "equal", "slow" or "failing"; `releases` is releases.json; versions
// listed in `installable` have their record for a rollback.
function updateFeed() {
  const state = { latest: "newer", releases: [], installable: new Set(), checks: [] };
  return {
    state,
    handler: async (req, res, _body, url) => {
      const base = `http://${req.headers.host}`;
      if (url.pathname === "/latest.json" || url.pathname === "/beta/latest.json") {
        state.checks.push({ at: Date.now(), path: url.pathname });
        if (state.latest === "failing") return res.writeHead(500).end("down");
        if (state.latest === "slow") await new Promise((r) => setTimeout(r, 2500));
        return json(res, record(state.latest === "equal" ? RUNNING : "0.3.0", base));
      }
      if (url.pathname === "/releases.json") return json(res, state.releases);
      const version = /^\/versions\/(.+)\.json$/.exec(url.pathname)?.[1];
      if (version) {
        if (!state.installable.has(version)) return res.writeHead(404).end();
        return json(res, record(version, base));
      }
      if (url.pathname.startsWith("/pkg/")) return res.writeHead(200).end("package bytes");
      res.writeHead(404).end();
    },
  };
}

// Polls until `read()` deep-equals `expected` (the native side writes after the page shows the change).
async function eventually(read, expected, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = read();
    try {
      assert.deepEqual(value, expected, what);
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every visible control has an accessible name.
async function unnamedControls(page) {
  return page.evaluate(() => {
    const named = (el) =>
      el.getAttribute("aria-label") ||
      el.getAttribute("title") ||
      (el.getAttribute("aria-labelledby") &&
        el
          .getAttribute("aria-labelledby")
          .split(/\s+/)
          .map((id) => document.getElementById(id)?.textContent ?? "")
          .join("")
          .trim()) ||
      (el.id && document.querySelector(`label[for="${el.id}"]`)?.textContent?.trim()) ||
      (el.tagName !== "INPUT" && el.tagName !== "SELECT" && el.textContent.trim()) ||
      el.getAttribute("placeholder");
    return [...document.querySelectorAll("button, input, select, [role=switch], [role=tab], a[href]")]
      .filter((el) => el.offsetParent !== null && !named(el))
      .map((el) => el.outerHTML.slice(0, 120));
  });
}

// Modrinth with one resource pack whose file the CDN sends slowly (about 256 KB/s), honouring ranges.
const PACK = Buffer.alloc(1536 * 1024, 7);
function slowModrinth() {
  const sha1 = createHash("sha1").update(PACK).digest("hex");
  const sha512 = createHash("sha512").update(PACK).digest("hex");
  return async (req, res, _body, url) => {
    const base = `http://${req.headers.host}`;
    // Also the connectivity check, so the launcher counts as online.
    if (url.pathname === "/generate_204") return res.writeHead(204).end();
    if (url.pathname === "/v2/tag/category") return json(res, []);
    if (url.pathname === "/v2/project/slowpack") {
      return json(res, {
        id: "slowpack",
        slug: "slowpack",
        project_type: "resourcepack",
        title: "Slow Pack",
        description: "A pack that takes its time.",
        categories: [],
        loaders: ["minecraft"],
        game_versions: ["1.20.1"],
        downloads: 1,
        followers: 0,
        icon_url: null,
        team: "team",
        versions: ["v1"],
        gallery: [],
        license: { id: "MIT" },
        published: "2026-01-01T00:00:00Z",
        updated: "2026-01-01T00:00:00Z",
        client_side: "required",
        server_side: "unsupported",
      });
    }
    if (url.pathname === "/v2/version/v1") {
      return json(res, {
        id: "v1",
        project_id: "slowpack",
        author_id: "a",
        name: "Slow Pack 1.0",
        version_number: "1.0",
        changelog: "",
        date_published: "2026-01-01T00:00:00Z",
        downloads: 1,
        version_type: "release",
        status: "listed",
        featured: false,
        game_versions: ["1.20.1"],
        loaders: ["minecraft"],
        dependencies: [],
        files: [
          { url: `${base}/cdn/slow-pack.zip`, filename: "slow-pack.zip", primary: true, size: PACK.length, hashes: { sha1, sha512 } },
        ],
      });
    }
    if (url.pathname === "/cdn/slow-pack.zip") {
      const start = Number(/bytes=(\d+)-/.exec(req.headers.range ?? "")?.[1] ?? 0);
      res.writeHead(start ? 206 : 200, {
        "Content-Length": PACK.length - start,
        "Content-Type": "application/zip",
        ...(start ? { "Content-Range": `bytes ${start}-${PACK.length - 1}/${PACK.length}` } : {}),
      });
      for (let at = start; at < PACK.length && !res.destroyed; at += 32 * 1024) {
        res.write(PACK.subarray(at, Math.min(PACK.length, at + 32 * 1024)));
        await new Promise((r) => setTimeout(r, 500));
      }
      return res.end();
    }
    res.writeHead(404).end();
  };
}

describe("settings, about and update pages", () => {
  let temp;
  let feed;
  let fake;
  let modrinth;
  let devhost;
  let browser;
  let dataDir;
  const settingsFile = () => JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-settings-e2e-"));
    feed = updateFeed();
    fake = await startFake(feed.handler);
    modrinth = await startFake(slowModrinth());
    const home = join(temp, "home");
    dataDir = join(home, ".local/share", APP_ID);
    devhost = await startDevhost(
      home,
      await endpointsWith({
        update_feed: fake.url,
        modrinth: modrinth.url,
        modrinth_cdn: modrinth.url,
        connectivity_check: modrinth.url,
      }),
    );
    await devhost.invoke("login_offline", { username: "Tester" });
    browser = await launchBrowser(join(temp, "profile"), devhost.origin);
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    await fake?.close();
    await modrinth?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  // Opens /settings/ on a category and waits for the page copy of the settings.
  async function openSettings(category = "General") {
    const opened = await openPage(browser.context, devhost, "/settings/");
    const { page } = opened;
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    if (category !== "General") await page.getByRole("navigation", { name: "Settings categories" }).getByRole("button", { name: category }).click();
    return opened;
  }

  const chip = (page) => page.getByTestId("status-chip");

  it("Java: an installed runtime chosen on the first visit is ready, not downloaded; an invalid pick leaves the path", async () => {
    // The machine's runtime is found; the Java download service is a closed port, so nothing can be fetched.
    const { page } = await openSettings("Java");
    const status = page.getByTestId("java-status");
    await status.getByText(/^Java is ready \(.+\)\.$/).waitFor({ timeout: 30000 });
    assert.equal(await status.getByText(/Downloaded/).count(), 0);
    const path = settingsFile().default_java_path;
    assert.ok(path, "ensure_default_java stored a path");
    assert.ok(!path.startsWith(dataDir), `an installed runtime, not one under the data folder: ${path}`);
    await page.close();

    const again = await openSettings("Java");
    await again.page.getByTestId("java-status").getByText(/^Java is ready \(.+\)\.$/).waitFor({ timeout: 30000 });
    assert.equal(await again.page.getByLabel("Java runtime").inputValue(), path);
    again.page.once("dialog", (d) => d.accept("/bin/true"));
    await again.page.getByRole("button", { name: "Browse..." }).click();
    await chip(again.page).getByText("That doesn't look like a valid Java executable.").waitFor();
    assert.equal(settingsFile().default_java_path, path);
    await screenshot(again.page, "settings-java");
    await again.page.close();
  });

  it("General: every control stores its setting and shows Saved; the first chip timer clears a later text", async () => {
    const { page, errors } = await openSettings();
    const before = await devhost.invoke("get_settings");
    const deps = before.auto_install_required_dependencies;
    const depsSwitch = page.getByRole("switch", { name: "Automatically install required dependencies" });
    assert.equal(await depsSwitch.getAttribute("aria-checked"), String(deps));
    await depsSwitch.click();
    await chip(page).getByText("Saved").waitFor();
    assert.equal(settingsFile().auto_install_required_dependencies, !deps);
    assert.equal(await depsSwitch.getAttribute("aria-checked"), String(!deps));

    const assets = before.full_assets_before_launch;
    await page.getByRole("switch", { name: "Download music & languages before first launch" }).click();
    await page.getByRole("button", { name: "Always Offline" }).click();
    await page.getByRole("button", { name: "Always Offline" }).click(); // the highlighted one calls again
    const joinAsk = page.getByRole("button", { name: "Ask to Join (friends)" });
    const discord = page.getByRole("switch", { name: "Show activity on Discord" });
    if (before.discord_rpc_enabled) {
      await discord.click();
      await page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Show activity on Discord"]')?.getAttribute("aria-checked") === "false");
    }
    assert.equal(await joinAsk.isDisabled(), true, "join buttons are disabled while Discord activity is off");
    await discord.click();
    await page.getByRole("button", { name: "Join server button (anyone)" }).click();
    await page.getByText("Your status shows a Join server button").waitFor();
    await eventually(() => settingsFile().discord_join_mode, "button", "join mode");
    const stored = settingsFile();
    assert.equal(stored.full_assets_before_launch, !assets);
    assert.equal(stored.offline_mode, "alwaysoffline");
    assert.equal(stored.discord_rpc_enabled, true);
    assert.equal(stored.discord_join_mode, "button");

    // The CurseForge key: stored, never shown back, blank removes it.
    await page.getByLabel("CurseForge API key").fill("cf-secret-key");
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText("A key is saved.", { exact: false }).waitFor();
    assert.equal(settingsFile().curseforge_api_key, "cf-secret-key");
    assert.equal(await page.getByLabel("CurseForge API key").inputValue(), "");
    assert.equal((await page.content()).includes("cf-secret-key"), false, "the key is not in the page");

    // Two saves 1 s apart: the chip is empty 1.5 s after the first.
    await page.getByRole("button", { name: "Automatic", exact: true }).click();
    await page.waitForTimeout(1600);
    assert.equal(await chip(page).count(), 0);
    await depsSwitch.click();
    await chip(page).waitFor();
    const first = Date.now();
    await page.waitForTimeout(1000);
    await depsSwitch.click();
    await page.waitForFunction(
      () => document.querySelector('[role=switch][aria-label="Automatically install required dependencies"]')?.getAttribute("aria-checked") !== null,
    );
    await chip(page).waitFor({ state: "detached", timeout: 3000 });
    const cleared = Date.now() - first;
    // The first save's timer clears it (1.5 s); the second's would be 2.5 s after the first.
    assert.ok(cleared < 2200, `the chip cleared ${cleared} ms after the first save`);
    // The categories are reached and chosen by keyboard.
    const nav = page.getByRole("navigation", { name: "Settings categories" });
    await nav.getByRole("button", { name: "General" }).focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Java");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Java", exact: true }).waitFor();
    await nav.getByRole("button", { name: "General" }).click();
    await screenshot(page, "settings-general");
    assert.deepEqual(await unnamedControls(page), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("Appearance: themes, palettes, effects and accent persist; the slider stores its last value; background image", async () => {
    const { page } = await openSettings("Appearance");
    const root = (name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
    const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);

    await page.locator('[data-theme-id="snowfall"]').click();
    assert.equal(await root("data-theme"), "snowfall");
    assert.equal(await root("data-accent"), "ice");
    assert.equal(await stored("tolvar:themePreset"), "snowfall");
    assert.equal(await stored("tolvar:accentColor"), "ice");
    await page.locator('[data-effect="snow"]').first().waitFor({ state: "attached" });
    await page.locator('[data-theme-id="ocean"]').click();
    await page.locator("[data-effect]").first().waitFor({ state: "detached" });
    assert.equal(await root("data-theme"), "ocean");
    assert.equal(await root("data-accent"), "ice", "a palette keeps the accent");
    await page.locator('[data-accent-id="pink"]').click();
    assert.equal(await stored("tolvar:accentColor"), "pink");
    await page.getByRole("switch", { name: "Animated effects" }).click();
    assert.equal(await root("data-effects"), "off");
    assert.equal(await stored("tolvar:themeEffects"), "off");
    await page.getByRole("button", { name: "JetBrains Mono" }).click();
    assert.equal(await stored("tolvar:fontPreset"), "jetbrains-mono");
    await page.reload();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    assert.equal(await root("data-theme"), "ocean");
    assert.equal(await root("data-accent"), "pink");
    assert.equal(await root("data-effects"), "off");

    // The slider: a keyboard run of 30 steps ends with the shown value stored.
    await page.getByRole("navigation", { name: "Settings categories" }).getByRole("button", { name: "Appearance" }).click();
    const slider = page.getByRole("slider", { name: "Overlay strength" });
    await slider.focus();
    await page.keyboard.press("Home");
    for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowRight");
    await page.getByTestId("overlay-value").getByText("30%").waitFor();
    await eventually(() => settingsFile().background_overlay_opacity, 30, "the last slider value is stored");
    assert.equal(await slider.inputValue(), "30");

    // A mouse drag released beyond the slider's end: one call, the shown value stored.
    const drags = [];
    const onRequest = (r) => {
      if (r.url().includes("/__tolvar/invoke") && (r.postData() ?? "").includes("set_background_overlay_opacity")) drags.push(r);
    };
    page.on("request", onRequest);
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2, { steps: 40 });
    // Mid-drag: nothing stored yet, and the background's tint already follows the shown value.
    const shown = Number(await slider.inputValue());
    assert.ok(shown > 50 && shown < 90, `shown ${shown}`);
    await page.waitForFunction(
      (v) => [...document.querySelectorAll("[data-theme-bg-media]")].some((el) => (el.getAttribute("style") ?? "").includes(`tint) ${v}%`)),
      shown,
    );
    assert.equal(drags.length, 0);
    await page.mouse.move(box.x + box.width + 60, box.y + box.height + 60, { steps: 5 });
    await page.mouse.up();
    await page.getByTestId("overlay-value").getByText("100%").waitFor();
    await eventually(() => settingsFile().background_overlay_opacity, 100, "the dragged value is stored");
    assert.equal(drags.length, 1, "one call for the whole drag");
    page.off("request", onRequest);

    // A picked background image shows in the thumbnail; Reset puts the built-in one back.
    const picture = join(temp, "bg.png");
    writeFileSync(picture, makePng(4, 4, () => [40, 90, 200, 255]));
    page.once("dialog", (d) => d.accept(picture));
    await page.getByRole("button", { name: "Change image..." }).click();
    await chip(page).getByText("Saved").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="background-thumbnail"]')?.getAttribute("src")?.startsWith("data:"));
    await page.getByRole("button", { name: "Reset to default" }).click();
    await chip(page).getByText("Reset to default").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="background-thumbnail"]')?.getAttribute("src") === "/bg.webp");
    await page.getByRole("switch", { name: "Show background image" }).click();
    await eventually(() => settingsFile().background_disabled, true, "background off");
    await screenshot(page, "settings-appearance");
    assert.deepEqual(await unnamedControls(page), []);

    // Reduced motion: no effect layer is drawn.
    await page.locator('[data-theme-id="sakura"]').click();
    await page.getByRole("switch", { name: "Animated effects" }).click();
    const petals = page.locator('[data-effect="petals"]').first();
    await petals.waitFor({ state: "attached" });
    assert.equal(await petals.isVisible(), true);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.waitForFunction(() => [...document.querySelectorAll("[data-effect]")].every((el) => el.offsetParent === null || getComputedStyle(el).display === "none" || getComputedStyle(el).visibility === "hidden"));
    await screenshot(page, "settings-reduced-motion");
    await page.close();
  });

  it("Storage: bars by category, backups unticked, tri-state groups, and the freed size", async () => {
    const instance = await devhost.invoke("create_instance", {
      request: { name: "Storage World", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null },
    });
    const gameDir = instance.game_dir;
    mkdirSync(join(gameDir, "logs"), { recursive: true });
    writeFileSync(join(gameDir, "logs", "2026-01-01-1.log.gz"), Buffer.alloc(3000, 1));
    mkdirSync(join(gameDir, "backups"), { recursive: true });
    writeFileSync(join(gameDir, "backups", "World-2026.zip"), Buffer.alloc(5000, 2));
    writeFileSync(join(dataDir, "cache/modrinth", "search.json"), Buffer.alloc(7000, 3));

    const { page } = await openSettings("Storage");
    await page.getByTestId("storage-panel").waitFor();
    assert.ok((await page.getByTestId("storage-line").count()) >= 2);
    await screenshot(page, "settings-storage");
    const clean = page.getByRole("button", { name: /^Clean \d/ });
    await clean.click();
    const dialog = page.getByRole("dialog", { name: "Clean up storage" });
    await dialog.getByTestId("cleanup-group").first().waitFor();
    const backup = dialog.getByRole("checkbox", { name: /World-2026\.zip/ });
    assert.equal(await backup.isChecked(), false, "backups start unticked");
    const backupsGroup = dialog.getByRole("checkbox", { name: /^Backups — / });
    assert.equal(await backupsGroup.isChecked(), false);
    await backupsGroup.click();
    assert.equal(await backup.isChecked(), true, "the group heading selects its items");
    await backupsGroup.click();
    assert.equal(await backup.isChecked(), false);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true, "Escape does not close the clean-up");
    await screenshot(page, "settings-cleanup");
    await dialog.getByRole("button", { name: /^Clean \d/ }).click();
    await page.getByText(/^Freed \d+(\.\d)? (B|KB|MB)\.$/).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.ok(readFileSync(join(gameDir, "backups", "World-2026.zip")).length === 5000, "the backup was kept");
    await page.close();
  });

  it("About: status texts, the 45-minute option, Undo, release history and previous versions", async () => {
    await devhost.invoke("set_offline_mode", { preference: "automatic" });
    const base = settingsFile().updates;
    await devhost.invoke("set_update_preferences", {
      preferences: { ...base, mode: "off", check_interval_minutes: 45, skipped_version: "0.2.9" },
    });
    feed.state.latest = "equal";
    await devhost.invoke("updater_discard");
    const { page } = await openSettings("About");
    const panel = page.getByTestId("about-update-panel");
    await panel.getByText(`You're running Tolvar Launcher ${RUNNING}.`).waitFor();
    const interval = page.getByLabel("Check for updates");
    assert.equal(await interval.isDisabled(), true, "the interval is disabled while updates are off");
    assert.equal(await interval.inputValue(), "45");
    assert.equal(await interval.locator("option", { hasText: "Every 45 minutes" }).count(), 1);

    await panel.getByRole("button", { name: "Check for updates" }).click();
    await panel.getByText("You're on the latest version.").waitFor();
    await panel.getByText("Last checked just now").waitFor();

    feed.state.latest = "slow";
    await panel.getByRole("button", { name: "Check for updates" }).click();
    await panel.getByText("Checking for updates...").waitFor();
    // A newer version downloads; its signature is refused and the native text shows with Retry.
    await panel.getByRole("button", { name: "Retry" }).waitFor({ timeout: 15000 });
    // The native failure text, unchanged (this build's devhost holds no update key).
    const downloadFailure = await panel.getByTestId("update-status").locator(".text-danger").textContent();
    assert.ok(
      ["The downloaded update failed its signature check and was discarded.", "Something went wrong while updating."].includes(
        downloadFailure,
      ),
      downloadFailure,
    );
    feed.state.latest = "failing";
    await panel.getByRole("button", { name: "Retry" }).click();
    await panel.getByRole("button", { name: "Retry" }).waitFor();
    const failure = await panel.getByTestId("update-status").textContent();
    assert.ok(failure && !failure.includes("signature"), `a new failure text: ${failure}`);
    await screenshot(page, "settings-about-error");

    // Undo of the skipped version.
    await panel.getByText("Version 0.2.9 is skipped.").waitFor();
    await panel.getByRole("button", { name: "Undo" }).click();
    await panel.getByText("Version 0.2.9 is skipped.").waitFor({ state: "detached" });
    assert.equal(settingsFile().updates.skipped_version, null);

    // Two quick preference changes are both stored.
    await page.getByRole("button", { name: "Only notify me" }).click();
    await page.getByRole("group", { name: "Update channel" }).getByRole("button", { name: "Beta" }).click();
    await eventually(() => [settingsFile().updates.mode, settingsFile().updates.channel], ["notify", "beta"], "both changes");
    assert.equal(settingsFile().updates.skipped_version, null);
    await panel.getByText("Beta channel").waitFor();
    await page.getByLabel("Check for updates").selectOption("60");
    await eventually(() => settingsFile().updates.check_interval_minutes, 60, "interval");
    await page.getByLabel("Check for updates").locator("option", { hasText: "Every 45 minutes" }).waitFor({ state: "detached" });

    // Release history: an empty list shows one entry.
    await panel.getByRole("button", { name: "Release history" }).click();
    const history = page.getByRole("dialog", { name: "Release history" });
    await history.getByText("No releases published yet.").waitFor();
    await history.getByText(`Version ${RUNNING}`).waitFor();
    await page.keyboard.press("Escape");
    await history.waitFor({ state: "detached" });

    // Previous versions: one installable, one without its record.
    feed.state.releases = [
      { version: "0.2.2", notes: "Current", pub_date: "2026-04-01T00:00:00Z" },
      { version: "0.2.1", notes: "", pub_date: "2026-03-01T00:00:00Z" },
      { version: "0.2.0", notes: "Old one", pub_date: "not a date" },
    ];
    feed.state.installable = new Set(["0.2.1"]);
    await panel.getByRole("button", { name: "Previous versions" }).click();
    const previous = page.getByRole("dialog", { name: "Previous versions" });
    await previous.getByText(`Go back if ${RUNNING} is giving you trouble.`, { exact: false }).waitFor();
    await previous.getByTestId("rollback-target").nth(1).waitFor();
    assert.equal(await previous.getByTestId("rollback-target").count(), 2);
    await previous.getByText("Not available").waitFor();
    await previous.getByText("Bug fixes and improvements.").waitFor();
    await screenshot(page, "settings-previous-versions");
    assert.deepEqual(await unnamedControls(page), []);
    await previous.getByRole("button", { name: "Close" }).click();
    await page.close();
  });

  it("the banner in notify mode offers the new version 5 s after start; What's new shows the notes since the last seen version", async () => {
    const base = settingsFile().updates;
    await devhost.invoke("set_update_preferences", {
      preferences: { ...base, mode: "notify", channel: "stable", check_interval_minutes: 30, show_whats_new: true },
    });
    feed.state.latest = "newer";
    feed.state.releases = [
      { version: "0.2.2", notes: "Line one\nLine two", pub_date: "2026-04-01T00:00:00Z" },
      { version: "0.2.1", notes: "Seen already", pub_date: null },
    ];
    const setup = await browser.context.newPage();
    await setup.goto(`${devhost.origin}/settings/?token=${devhost.token}`);
    await setup.evaluate(() => localStorage.setItem("tolvar:lastSeenVersion", "0.2.1"));
    await setup.close();

    await devhost.invoke("updater_discard");
    const checksBefore = feed.state.checks.length;
    const { page } = await openPage(browser.context, devhost, "/");
    const opened = Date.now();
    const whatsNew = page.getByRole("dialog", { name: `What's new in Tolvar Launcher ${RUNNING}` });
    await whatsNew.getByText("Line one").waitFor();
    assert.equal(await whatsNew.getByText("Seen already").count(), 0);
    await screenshot(page, "update-whats-new");
    await whatsNew.getByRole("button", { name: "Got it" }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem("tolvar:lastSeenVersion")), RUNNING);

    const banner = page.getByTestId("update-banner");
    await banner.getByText("Version 0.3.0 is available.").waitFor({ timeout: 15000 });
    const waited = feed.state.checks[checksBefore].at - opened;
    assert.ok(waited >= 4000 && waited < 9000, `first check after ${waited} ms`);
    assert.equal(feed.state.checks.length, checksBefore + 1);
    assert.equal(fake.requests.filter((r) => r.path.startsWith("/pkg/")).length, 0, "nothing downloads by itself");
    await banner.getByRole("button", { name: "Download & install" }).waitFor();
    await banner.getByRole("button", { name: "What's new" }).click();
    const notes = page.getByRole("dialog", { name: "What's new in 0.3.0" });
    await notes.getByText("Notes of 0.3.0").waitFor();
    await screenshot(page, "update-banner-notify");
    await notes.getByRole("button", { name: "Got it" }).click();
    assert.equal(await banner.getByRole("button", { name: "What's new" }).evaluate((el) => el === document.activeElement), true, "focus returns");
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    await page.close();
  });

  it("Downloads: a slow install with progress, pause, resume and cancel by events, history and Clear finished", async () => {
    await devhost.invoke("set_offline_mode", { preference: "automatic" });
    assert.equal((await devhost.invoke("force_network_check")).state, "online");
    const instance = await devhost.invoke("create_instance", {
      request: { name: "Pack Box", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null },
    });
    const install = () =>
      devhost.invoke("install_mod", {
        request: { instance_id: instance.id, project_id: "slowpack", version_id: "v1", source: "modrinth", project_type: "resourcepack" },
      });
    const { page } = await openPage(browser.context, devhost, "/downloads/");
    await page.getByRole("heading", { name: "Downloads" }).waitFor();

    const first = install().then(
      () => "done",
      (e) => String(e),
    );
    const card = page.getByTestId("download-card").filter({ hasText: "Slow Pack" });
    await card.waitFor({ timeout: 15000 });
    // A task first seen through an event has no instance; the listed one names it.
    await page.reload();
    await card.getByText("Pack Box").waitFor();
    // Speed and time left depend on the machine: their units are not fixed.
    await card.getByTestId("download-figures").getByText(/^\d+(\.\d)? (B|KB|MB) \/ 1\.5 MB · \d+% · \d+(\.\d)? (B|KB|MB)\/s( · \d+(s|m) left)?$/).waitFor();
    await page.getByTestId("downloads-summary").getByText(/^1 active · \d+(\.\d)? (B|KB|MB)\/s combined$/).waitFor();
    await screenshot(page, "downloads-active");

    await card.getByRole("button", { name: "Pause" }).click();
    await card.getByText("Paused", { exact: true }).waitFor();
    await page.getByTestId("downloads-summary").getByText("1 active", { exact: true }).waitFor();
    await card.getByRole("button", { name: "Resume" }).click();
    await card.getByText("Downloading", { exact: true }).waitFor();
    await card.getByRole("button", { name: "Cancel" }).click();
    await card.getByText("Cancelled", { exact: true }).waitFor();
    assert.match(await first, /cancel/i, "the cancelled install fails");
    await page.getByRole("heading", { name: "History" }).waitFor();

    await install();
    const done = page.getByTestId("download-card").filter({ hasText: "Completed" });
    await done.waitFor();
    assert.equal(await done.getByRole("progressbar").getAttribute("aria-valuenow"), "100");
    await screenshot(page, "downloads-history");
    await page.getByRole("button", { name: "Clear finished" }).click();
    await page.getByText("No downloads yet.").waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    await page.close();
  });

  it("shows the not-found page with its title", async () => {
    for (const path of ["/404.html", "/_not-found/"]) {
      const { page } = await openPage(browser.context, devhost, path);
      await page.getByText("This page could not be found.").waitFor();
      await page.getByRole("heading", { name: "404" }).waitFor();
      await page.waitForFunction(() => document.title === "404: This page could not be found.");
      await screenshot(page, "not-found");
      await page.close();
    }
  });
});

describe("theme effects while a game runs", () => {
  let temp;
  let mojang;
  let misc;
  let devhost;
  let browser;
  let instanceId;

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-effects-e2e-"));
    mojang = await startFakeMojang(buildStandInGame(join(temp, "game")));
    misc = await startFake((_req, res, _b, url) => (url.pathname === "/generate_204" ? res.writeHead(204).end() : json(res, [])));
    devhost = await startDevhost(
      join(temp, "home"),
      await endpointsWith({ ...mojang.endpoints, connectivity_check: misc.url, modrinth: misc.url, adoptium: misc.url }),
    );
    await devhost.invoke("login_offline", { username: "Tester" });
    await devhost.invoke("ensure_default_java");
    const created = await devhost.invoke("create_instance", {
      request: { name: "Effects Test", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    instanceId = created.id;
    // The game prints a few lines a second for 8 s, then exits normally.
    await devhost.invoke("update_instance", {
      instance: { ...created, memory_mb: 512, java_args: "-Dtolvar.mode=rate -Dtolvar.rate=100 -Dtolvar.seconds=8" },
    });
    browser = await launchBrowser(join(temp, "profile"), devhost.origin);
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    await mojang?.close();
    await misc?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("pauses the effect layers from the game's start to its exit, also across a reload", async () => {
    const { page, errors } = await openPage(browser.context, devhost, "/settings/");
    await page.getByRole("navigation", { name: "Settings categories" }).getByRole("button", { name: "Appearance" }).click();
    await page.locator('[data-theme-id="sakura"]').click();
    if ((await page.evaluate(() => document.documentElement.getAttribute("data-effects"))) === "off") {
      await page.getByRole("switch", { name: "Animated effects" }).click();
    }
    const layer = page.locator('[data-effect="petals"]').first();
    await layer.waitFor({ state: "attached" });
    // Whether every effect layer is paused, and the play state of its first animated particle.
    const state = () =>
      page.evaluate(() => {
        const layers = [...document.querySelectorAll("[data-effect]")];
        const particle = document.querySelector("[data-effect] .fx-particle");
        return {
          layers: layers.length,
          paused: layers.every((el) => el.hasAttribute("data-paused")),
          running: layers.some((el) => !el.hasAttribute("data-paused")),
          play: particle ? getComputedStyle(particle).animationPlayState : null,
        };
      });
    assert.deepEqual(await state(), { layers: 1, paused: false, running: true, play: "running" });

    await devhost.invoke("launch_instance", { instanceId, targetServer: null });
    await page.waitForFunction(() => document.querySelector("[data-effect]")?.hasAttribute("data-paused"), null, { timeout: 60000 });
    assert.deepEqual(await state(), { layers: 1, paused: true, running: false, play: "paused" });
    await screenshot(page, "settings-effects-paused");

    // A reload while the game runs reads the running list: still paused.
    await page.reload();
    await layer.waitFor({ state: "attached" });
    await page.waitForFunction(() => document.querySelector("[data-effect]")?.hasAttribute("data-paused"), null, { timeout: 5000 });
    assert.equal((await devhost.invoke("list_running_instances")).length, 1, "the game still runs");

    // The game exits: the effects move again.
    await page.waitForFunction(() => !document.querySelector("[data-effect]")?.hasAttribute("data-paused"), null, { timeout: 60000 });
    assert.deepEqual(await state(), { layers: 1, paused: false, running: true, play: "running" });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
