// The home page in a real browser against tolvar-devhost: offline sign-in, the selected instance, the pre-launch
// check, a launch of the stand-in game (served by a loopback fake of Mojang's hosts) with its download, the
// console, the crash helper with the memory fix and View log, its repair fix failing and then mending; a
// resource pack updated before a launch; the console following a flood of output, held where the player
// scrolled and jumped back to its end; then a join link, a Discord join request and two friends' invites in a
// row through a fake Discord client.
// Screenshots of each state go to the test output as home-<state>.png.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see support/harness.mjs).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { endpointsWith, json, launchBrowser, openPage, screenshot, startDevhost, startFake } from "./support/harness.mjs";
import { buildStandInGame, startFakeMojang } from "./support/stand-in-game.mjs";

const NAME = "Skyblock Adventures";

// Every focusable control and dialog on the page that has no accessible name.
async function unnamedControls(page) {
  return page.evaluate(() => {
    const nameOf = (el) => {
      const labelled = el.getAttribute("aria-labelledby");
      const byId = labelled ? labelled.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ") : "";
      return (el.getAttribute("aria-label") || byId || el.textContent || el.getAttribute("title") || el.getAttribute("placeholder") || "").trim();
    };
    const visible = (el) => el.getClientRects().length > 0;
    return [...document.querySelectorAll("button, a[href], input, select, textarea, [role=tab], [role=dialog], [role=menuitem]")]
      .filter((el) => visible(el) && !nameOf(el))
      .map((el) => el.outerHTML.slice(0, 120));
  });
}

// Presses Tab until the focused element reads `text` (at most 80 presses).
async function tabTo(page, text) {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    if ((await page.evaluate(() => document.activeElement?.textContent?.trim())) === text) return;
  }
  assert.fail(`Tab never reached ${text}`);
}

const runStatus = (page) => page.getByTestId("run-status").textContent();

// The name of the dialog that holds the focus: its label, or the text of the heading it is labelled by.
const focusedDialog = (page) =>
  page.evaluate(() => {
    const dialog = document.activeElement?.closest("[role=dialog]");
    if (!dialog) return null;
    const by = dialog.getAttribute("aria-labelledby");
    return dialog.getAttribute("aria-label") ?? (by && document.getElementById(by)?.textContent) ?? null;
  });

// One Modrinth resource pack with an older and a newer version, for the update before a launch.
const TIDY = {
  id: "tidy-icons",
  versions: [
    { id: "ti2", number: "2.0.0", date: "2024-06-01T00:00:00Z", file: "tidy-icons-2.0.0.zip" },
    { id: "ti1", number: "1.0.0", date: "2024-01-01T00:00:00Z", file: "tidy-icons-1.0.0.zip" },
  ],
};
const digest = (kind, data) => createHash(kind).update(data).digest("hex");

// The connectivity check answers 204; the mod above its project, versions and files; every other request
// (Modrinth and the rest) an empty list.
const startMisc = () => {
  let base = "";
  const content = (v) => Buffer.from(`pack ${v.file}`);
  const version = (v) => ({
    id: v.id,
    project_id: TIDY.id,
    name: v.number,
    version_number: v.number,
    changelog: null,
    dependencies: [],
    game_versions: ["1.20.1"],
    version_type: "release",
    loaders: ["minecraft"],
    downloads: 1,
    date_published: v.date,
    files: [
      {
        hashes: { sha1: digest("sha1", content(v)), sha512: digest("sha512", content(v)) },
        url: `${base}/files/${v.file}`,
        filename: v.file,
        primary: true,
        size: content(v).length,
      },
    ],
  });
  const project = {
    id: TIDY.id,
    slug: TIDY.id,
    title: "Tidy Icons",
    description: "Tidy Icons",
    body: "",
    project_type: "resourcepack",
    downloads: 1,
    followers: 1,
    categories: [],
    loaders: ["minecraft"],
    game_versions: ["1.20.1"],
    icon_url: null,
    versions: TIDY.versions.map((v) => v.id),
  };
  return startFake((req, res, _b, url) => {
    const path = url.pathname;
    if (path === "/generate_204") return res.writeHead(204).end();
    if (path === `/v2/project/${TIDY.id}`) return json(res, project);
    if (path === `/v2/project/${TIDY.id}/version`) return json(res, TIDY.versions.map(version));
    const one = TIDY.versions.find((v) => path === `/v2/version/${v.id}`);
    if (one) return json(res, version(one));
    const file = TIDY.versions.find((v) => path === `/files/${v.file}`);
    if (file) return res.writeHead(200, { "Content-Type": "application/zip" }).end(content(file));
    return json(res, []);
  }).then((fake) => {
    base = fake.url;
    return fake;
  });
};

describe("home page", () => {
  let temp;
  let mojang;
  let misc;
  let devhost;
  let context;
  let offsite = [];

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-e2e-home-"));
    const jar = buildStandInGame(join(temp, "game"));
    mojang = await startFakeMojang(jar, { slowClientMs: 3000 });
    misc = await startMisc();
    const endpoints = await endpointsWith({
      ...mojang.endpoints,
      connectivity_check: misc.url,
      modrinth: misc.url,
      adoptium: misc.url,
    });
    devhost = await startDevhost(join(temp, "home"), endpoints);
    await devhost.invoke("ensure_default_java");
    const created = await devhost.invoke("create_instance", {
      request: { name: NAME, minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await devhost.invoke("update_instance", {
      instance: { ...created, memory_mb: 1024, java_args: "-Dtolvar.mode=story -Dtolvar.seconds=8" },
    });
    // A second instance of a version the fake does not list: its launch and its repair both fail.
    await devhost.invoke("create_instance", {
      request: { name: "Broken Pack", minecraft_version: "0.0.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    ({ context, offsite } = await launchBrowser(join(temp, "profile"), devhost.origin));
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    await mojang?.close();
    await misc?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("signs in, checks, launches, follows the console, crashes and fixes the memory", async () => {
    const { page, errors } = await openPage(context, devhost, "/");
    await page.getByPlaceholder("Username").fill("Steve");
    await page.getByRole("button", { name: "Play offline" }).click();
    await page.getByRole("heading", { name: "Ready to play?" }).waitFor();
    await page.getByRole("heading", { name: NAME }).waitFor();
    assert.equal(await runStatus(page), "Ready to launch");
    for (const [label, value] of [["Minecraft", "1.20.1"], ["Loader", "Vanilla"], ["Memory", "1 GB"], ["Mods", "0"]]) {
      assert.match(await page.getByRole("group", { name: label }).innerText(), new RegExp(`${value}`), label);
    }
    await page.getByRole("group", { name: "Performance" }).getByText(/^\d+\/100$/).waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, "home-ready");

    // Tab reaches Play, Enter opens the check; Escape leaves it open, Cancel gives the focus back.
    await tabTo(page, "Play");
    await page.keyboard.press("Enter");
    const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
    await check.waitFor();
    assert.equal(await focusedDialog(page), "Tolvar Smart Launch");
    await check.getByText("Tolvar Health Score").waitFor();
    assert.match(await check.getByTestId("health-score").innerText(), /^\d{1,3}\s/);
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, "home-smart-launch");
    await page.keyboard.press("Escape");
    assert.equal(await check.isVisible(), true);
    await check.getByRole("button", { name: "Cancel" }).click();
    await check.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Play");

    await page.keyboard.press("Enter");
    await check.getByText("Tolvar Health Score").waitFor();
    await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();

    // The game is installed first: the button checks and the strip shows the client's download; the console,
    // open over the button, says that the launch is being prepared.
    const consoleDialog = page.getByRole("dialog", { name: `${NAME} — Console` });
    await consoleDialog.waitFor();
    await page.getByRole("button", { name: "Checking..." }).waitFor();
    await consoleDialog.getByTestId("launch-status").waitFor();
    await consoleDialog.getByText("Starting", { exact: true }).waitFor();
    assert.equal(await consoleDialog.getByText("No console output yet", { exact: false }).count(), 0);
    const strip = page.getByRole("status", { name: "Download in progress" });
    await strip.waitFor();
    assert.match(await strip.innerText(), /\d+%/);
    await screenshot(page, "home-launching");

    await page.waitForFunction(() => /^Running · 0:0\d$/.test(document.querySelector("[data-testid=run-status]")?.textContent ?? ""), null, { timeout: 60000 });
    await consoleDialog.getByText("Running", { exact: true }).waitFor();
    const tone = (t, text) => consoleDialog.locator(`[data-tone="${t}"]`, { hasText: text });
    await tone("warning", "Missing sound for event").waitFor();
    await tone("danger", "Failed to load texture").waitFor();
    await tone("danger", "Picked up an option on stderr").waitFor();
    await tone("normal", "Setting user: Steve").waitFor();
    await page.getByRole("button", { name: "Force quit" }).waitFor();
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, "home-console");

    // The crash brings the crash helper over everything.
    const helper = page.getByRole("dialog", { name: `${NAME} crash helper` });
    await helper.waitFor({ timeout: 60000 });
    await helper.getByRole("heading", { name: `${NAME} crashed` }).waitFor();
    await helper.getByText("The game stopped with exit code 1.").waitFor();
    await helper.getByText("Minecraft ran out of memory").waitFor();
    assert.equal(await focusedDialog(page), `${NAME} crash helper`);
    await screenshot(page, "home-crash-helper");

    const fix = helper.getByRole("button", { name: /^Give it / });
    await fix.click();
    await helper.getByRole("button", { name: "Done" }).waitFor();
    await helper.getByText("Fixed. Launch the game again to check it works.").waitFor();
    await page.locator('[role=status][data-variant="success"]').first().waitFor();
    const stored = (await devhost.invoke("list_instances")).find((i) => i.name === NAME);
    assert.ok(stored.memory_mb > 1024, `memory after the fix: ${stored.memory_mb}`);
    await screenshot(page, "home-memory-fix");

    // View log shows the console in its place, then the helper again as it was.
    await helper.getByRole("button", { name: "View log" }).click();
    await helper.waitFor({ state: "detached" });
    const logView = page.getByRole("dialog", { name: `${NAME} — Console` }).last();
    await logView.getByText("java.lang.OutOfMemoryError: Java heap space").waitFor();
    await logView.getByText("Not running").waitFor();
    await screenshot(page, "home-view-log");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog", { name: `${NAME} — Console` }).count(), 2, "Escape does not close the console");
    await logView.getByRole("button", { name: "Copy" }).click();
    await page.getByText("Log copied to clipboard.").waitFor();
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    // stdout and stderr are read apart, so the game's first stderr line may come before its first stdout line.
    assert.ok(copied.slice(0, 2).includes("[12:00:00] [Render thread/INFO]: Setting user: Steve"), copied.slice(0, 2).join("\n"));
    assert.deepEqual(copied.slice(-2), ["java.lang.OutOfMemoryError: Java heap space", "#@!@# Game crashed!"]);
    // Clear empties only what this console shows.
    await logView.getByRole("button", { name: "Clear" }).click();
    await logView.getByText("No console output yet — this instance hasn't been launched this session.").waitFor();
    assert.equal(await logView.getByRole("button", { name: "Copy" }).isDisabled(), true);
    await logView.getByRole("button", { name: "Close console" }).click();
    await helper.getByRole("button", { name: "Done" }).waitFor();
    await page.keyboard.press("Escape");
    await helper.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector("[data-testid=run-status]")?.textContent === "Ready to launch");

    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
    assert.deepEqual(offsite, []);
  });

  it("the crash helper's repair says what it could not mend, and is done only once it mended", async () => {
    const { page, errors } = await openPage(context, devhost, "/");
    await page.getByRole("heading", { name: NAME }).waitFor();
    await page.waitForFunction(() => document.querySelector("[data-testid=run-status]")?.textContent === "Ready to launch");
    const stored = (await devhost.invoke("list_instances")).find((i) => i.name === NAME);
    await devhost.invoke("update_instance", { instance: { ...stored, java_args: "-Dtolvar.mode=damaged" } });
    await devhost.invoke("launch_instance", { instanceId: stored.id, targetServer: null });
    const helper = page.getByRole("dialog", { name: `${NAME} crash helper` });
    await helper.getByText("Some game files are damaged").waitFor({ timeout: 60000 });
    const repair = helper.getByRole("button", { name: "Repair game files" });

    // The client is gone (its cached copy too) and the fake no longer serves it: the repair cannot mend it
    // and says so.
    const data = dirname(dirname(stored.game_dir));
    const client = join(data, "meta", "versions", "1.20.1", "client.jar");
    assert.ok(existsSync(client), client);
    rmSync(join(data, "downloads", "cache", digest("sha1", readFileSync(client))), { force: true });
    rmSync(client);
    const served = mojang.files.get("/client/1.20.1.jar");
    mojang.files.delete("/client/1.20.1.jar");
    // The later tests launch this instance: whatever happens here, it is left as it was found.
    try {
      await repair.click();
      const failed = page.locator('[role=status][data-variant="error"]').first();
      await failed.waitFor({ timeout: 30000 });
      assert.equal(await failed.innerText(), "Some game files couldn't be repaired. The Minecraft client hasn't been downloaded yet.");
      await repair.waitFor();
      assert.equal(await repair.isEnabled(), true);
      assert.equal(await helper.getByRole("button", { name: "Done" }).count(), 0);
      assert.equal(await helper.getByText("Fixed.", { exact: false }).count(), 0);
      await screenshot(page, "home-repair-left");

      // Served again: the same button mends it.
      mojang.files.set("/client/1.20.1.jar", served);
      await repair.click();
      await helper.getByRole("button", { name: "Done" }).waitFor({ timeout: 30000 });
      await helper.getByText("Fixed. Launch the game again to check it works.").waitFor();
      assert.ok(existsSync(client));
      await page.keyboard.press("Escape");
      await helper.waitFor({ state: "detached" });
    } finally {
      mojang.files.set("/client/1.20.1.jar", served);
      await devhost.invoke("update_instance", { instance: { ...(await devhost.invoke("get_instance", { id: stored.id })), java_args: stored.java_args } });
    }
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
  });

  it("lists the problems of an instance that cannot start and keeps them after a repair that could not help", async () => {
    const { page } = await openPage(context, devhost, "/");
    const card = page.getByRole("group", { name: "Broken Pack" });
    await card.getByText("Never played").waitFor();
    await card.getByRole("button", { name: "Play" }).click();
    const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
    await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();

    const problems = page.getByRole("dialog", { name: "2 problem(s) found" });
    await problems.waitFor({ timeout: 60000 });
    const items = problems.locator("li");
    assert.deepEqual(await items.allInnerTexts(), [
      "1. This instance hasn't been downloaded yet.",
      "2. The Minecraft client hasn't been downloaded yet.",
    ]);
    assert.match(await items.nth(0).getAttribute("class"), /text-danger/);
    await problems.getByText("This instance can't launch until these are fixed — connect to the internet and try Fix Automatically.").waitFor();
    assert.equal(await problems.getByRole("button", { name: "Launch anyway" }).count(), 0, "a blocking report offers no Launch anyway");
    assert.equal(await focusedDialog(page), "2 problem(s) found");
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, "home-problems");

    // The repair cannot fetch this version: the dialog stays with the new report and nothing is launched.
    await problems.getByRole("button", { name: "Fix automatically" }).click();
    await problems.getByRole("button", { name: "Fix automatically" }).waitFor();
    assert.equal(await problems.getByRole("button", { name: "Fix automatically" }).isEnabled(), true);
    assert.equal(await items.count(), 2);
    assert.equal(await card.getByRole("alert").count(), 0);
    await problems.getByRole("button", { name: "Back" }).click();
    await problems.waitFor({ state: "detached" });
    await card.getByRole("button", { name: "Play" }).waitFor();
  });

  it("shows a failed launch's reason in the console that Play opened; the Mods tile speaks of mods only", async () => {
    const broken = (await devhost.invoke("list_instances")).find((i) => i.name === "Broken Pack");
    // The reason the native side gives for this launch.
    const reason = await devhost.invoke("launch_instance", { instanceId: broken.id, targetServer: null }).then(
      () => assert.fail("the launch of a version nobody lists succeeded"),
      (e) => JSON.parse(e.message.slice(e.message.indexOf("{"))).message,
    );
    const { page } = await openPage(context, devhost, "/");
    await page.getByRole("button", { name: "Switch instance" }).click();
    await page.getByRole("menuitem", { name: /^Broken Pack/ }).click();
    await page.getByRole("heading", { name: "Broken Pack" }).waitFor();
    // Missing game files are not the Mods tile's business.
    const mods = page.getByRole("group", { name: "Mods" });
    await mods.getByText("Compatible").waitFor();
    assert.equal(await mods.getByText("Needs attention").count(), 0);

    // The shown instance's Play comes before those of the recent cards.
    await page.getByRole("button", { name: "Play", exact: true }).first().click();
    const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
    await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();
    const consoleDialog = page.getByRole("dialog", { name: "Broken Pack — Console" });
    const failure = consoleDialog.getByRole("alert");
    await failure.waitFor({ timeout: 60000 });
    assert.equal(await failure.innerText(), `Launch failed — ${reason}`);
    await consoleDialog.getByText("Launch failed", { exact: true }).first().waitFor();
    await screenshot(page, "home-launch-failed-console");
    // The problems dialog comes over the console; going back leaves the reason in view.
    const problems = page.getByRole("dialog", { name: "2 problem(s) found" });
    await problems.getByRole("button", { name: "Back" }).click();
    await problems.waitFor({ state: "detached" });
    assert.equal(await failure.isVisible(), true);
    await failure.getByRole("button", { name: "Dismiss" }).click();
    await consoleDialog.getByText("No console output yet — this instance hasn't been launched this session.").waitFor();
    await consoleDialog.getByRole("button", { name: "Close console" }).click();
    await page.close();
  });

  it("updates the content of an instance that asks for it before launching", async () => {
    const created = await devhost.invoke("create_instance", {
      request: { name: "Tidy Pack", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await devhost.invoke("install_mod", {
      request: { instance_id: created.id, project_id: TIDY.id, version_id: "ti1", source: "modrinth", project_type: "resourcepack", world: null },
    });
    await devhost.invoke("update_instance", { instance: { ...(await devhost.invoke("get_instance", { id: created.id })), auto_update_content: true } });
    const packs = join(created.game_dir, "resourcepacks");
    assert.ok(existsSync(join(packs, "tidy-icons-1.0.0.zip")));

    const { page } = await openPage(context, devhost, "/");
    const card = page.getByRole("group", { name: "Tidy Pack" });
    await card.getByRole("button", { name: "Play" }).click();
    const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
    await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();
    await page.getByText("Updated 1 item before launch.").waitFor({ timeout: 30000 });
    assert.ok(existsSync(join(packs, "tidy-icons-2.0.0.zip")));
    assert.equal(existsSync(join(packs, "tidy-icons-1.0.0.zip")), false);
    await screenshot(page, "home-updated-before-launch");
    // The launch goes on after the update: the stand-in game runs and ends, and the page, refreshed by the end,
    // shows the instance just played large (the most recently played, as nothing is selected).
    await page.getByRole("heading", { name: "Tidy Pack" }).waitFor({ timeout: 60000 });
    await page.getByTestId("run-status").filter({ hasText: "Ready to launch" }).waitFor();
    const stored = (await devhost.invoke("list_instances")).find((i) => i.id === created.id);
    assert.ok(stored.last_played, "the instance was launched");
  });

  it("keeps the console at its end through a flood, holds it where the player scrolled, and jumps back", async () => {
    const created = await devhost.invoke("create_instance", {
      request: { name: "Chatty Pack", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await devhost.invoke("update_instance", {
      instance: { ...created, memory_mb: 1024, java_args: "-Dtolvar.mode=rate -Dtolvar.rate=2000 -Dtolvar.seconds=8" },
    });
    await devhost.invoke("ensure_instance_installed", { instanceId: created.id });
    // Shown large on the home page, whose Play opens the console.
    const { page } = await openPage(context, devhost, "/");
    await page.getByRole("button", { name: "Switch instance" }).click();
    await page.getByRole("menuitem", { name: /^Chatty Pack/ }).click();
    await page.getByRole("heading", { name: "Chatty Pack" }).waitFor();
    await page.getByRole("button", { name: "Play" }).first().click();
    const check = page.getByRole("dialog", { name: "Tolvar Smart Launch" });
    await check.getByRole("button", { name: /^Launch( anyway)?$/ }).click();
    const consoleDialog = page.getByRole("dialog", { name: "Chatty Pack — Console" });
    const output = consoleDialog.getByRole("log", { name: "Console output" });
    // The number of the last row drawn and how far the output is from its end.
    const state = () =>
      output.evaluate((el) => ({
        last: Number(/(\d+)$/.exec([...el.querySelectorAll("[data-tone]")].at(-1)?.textContent ?? "")?.[1] ?? 0),
        gap: el.scrollHeight - el.scrollTop - el.clientHeight,
        top: el.scrollTop,
      }));
    // Past the 5,000 lines the console keeps, the list stops growing while rows keep changing.
    await consoleDialog.waitFor();
    let following;
    for (let step = 0; !(following?.last > 6000); step++) {
      if (step === 600) assert.fail(`no flood shown within 60 s; the console says: ${(await consoleDialog.innerText()).slice(-600)}`);
      await page.waitForTimeout(100);
      following = await state();
    }
    assert.ok(following.gap < 24, `following: ${JSON.stringify(following)}`);
    await page.waitForTimeout(400);
    const later = await state();
    assert.ok(later.last > following.last && later.gap < 24, `still following: ${JSON.stringify([following, later])}`);

    // Scrolled up, the output stays where it was while lines arrive.
    await output.evaluate((el) => (el.scrollTop = 2000));
    await consoleDialog.getByRole("button", { name: "Jump to bottom" }).waitFor();
    await page.waitForTimeout(400);
    const held = await state();
    assert.equal(held.top, 2000, `held: ${JSON.stringify(held)}`);

    await consoleDialog.getByRole("button", { name: "Jump to bottom" }).click();
    await consoleDialog.getByRole("button", { name: "Jump to bottom" }).waitFor({ state: "detached" });
    await page.waitForTimeout(200);
    const back = await state();
    assert.ok(back.gap < 24 && back.last > held.last, `back at the end: ${JSON.stringify([held, back])}`);

    // When it ends, the last row drawn is the game's last line and Copy gives the newest 5,000 in order.
    const done = consoleDialog.getByText(/^flood done \d+$/);
    await done.waitFor({ timeout: 60000 });
    const n = Number((await done.innerText()).split(" ")[2]);
    await consoleDialog.getByText("Not running").waitFor({ timeout: 30000 });
    assert.ok((await state()).gap < 24);
    await consoleDialog.getByRole("button", { name: "Copy" }).click();
    await page.getByText("Log copied to clipboard.").waitFor();
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    const expected = [...Array.from({ length: n }, (_, i) => `flood line ${i + 1}`), `flood done ${n}`].slice(-5000);
    assert.equal(copied.length, 5000);
    assert.ok(copied.every((l, i) => l === expected[i]), "the copied log is the newest 5,000 lines in order");
    await consoleDialog.getByRole("button", { name: "Close console" }).click();
    await page.close();
  });
});

// A stand-in for the local Discord client: the IPC socket with its framing; answers the handshake and every
// command, records them, and sends a DISPATCH to the connection that subscribed to join requests.
async function startFakeDiscord(folder) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const commands = [];
  let subscriber = null;
  const frame = (op, value) => {
    const body = Buffer.from(JSON.stringify(value));
    const header = Buffer.alloc(8);
    header.writeUInt32LE(op, 0);
    header.writeUInt32LE(body.length, 4);
    return Buffer.concat([header, body]);
  };
  const server = createServer((socket) => {
    let buffer = Buffer.alloc(0);
    socket.on("error", () => undefined);
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 8 && buffer.length >= 8 + buffer.readUInt32LE(4)) {
        const op = buffer.readUInt32LE(0);
        const message = JSON.parse(buffer.subarray(8, 8 + buffer.readUInt32LE(4)).toString("utf8"));
        buffer = buffer.subarray(8 + buffer.readUInt32LE(4));
        if (op === 0) socket.write(frame(1, { cmd: "DISPATCH", evt: "READY", data: { v: 1 } }));
        else if (op === 3) socket.write(frame(4, message));
        else if (op === 1) {
          commands.push(message);
          if (message.cmd === "SUBSCRIBE" && message.evt === "ACTIVITY_JOIN_REQUEST") subscriber = socket;
          socket.write(frame(1, { cmd: message.cmd, evt: null, nonce: message.nonce ?? null, data: {} }));
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(join(folder, "discord-ipc-0"), resolve));
  return {
    commands,
    subscribed: () => subscriber !== null,
    dispatch: (evt, data) => subscriber.write(frame(1, { cmd: "DISPATCH", evt, data })),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}


describe("Discord join dialogs", () => {
  let temp;
  let discord;
  let devhost;
  let context;

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-e2e-join-"));
    discord = await startFakeDiscord(join(temp, "run"));
    const link = "tolvar://join?server=play.example.net:25565&mc=1.20.1&loader=fabric";
    // A runtime folder for the fake Discord, and the join link as a start-up argument.
    devhost = await startDevhost(join(temp, "home"), await endpointsWith(), [link], { XDG_RUNTIME_DIR: join(temp, "run") });
    await devhost.invoke("login_offline", { username: "Steve" });
    await devhost.invoke("set_discord_rpc_enabled", { enabled: true });
    ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    await discord?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("creates the instance a join link needs and offers Launch & join; declines a join request", async () => {
    const { page } = await openPage(context, devhost, "/");
    const invite = page.getByRole("dialog", { name: "Join server" });
    await invite.waitFor();
    assert.equal(await focusedDialog(page), "Join server");
    assert.equal(
      (await invite.locator("header p").innerText()).trim(),
      "Join play.example.net:25565 (Fabric 1.20.1).",
    );
    await invite.getByText("You don't have a Fabric 1.20.1 instance yet. Tolvar can make one for this server.").waitFor();
    await screenshot(page, "home-join-link");
    await invite.getByRole("button", { name: "Create Fabric 1.20.1 instance" }).click();
    const row = invite.getByRole("listitem").filter({ hasText: "play.example.net:25565 (Fabric 1.20.1)" });
    await row.getByRole("button", { name: "Launch & join" }).waitFor();
    assert.equal(await invite.getByRole("button", { name: "Go to instances" }).count(), 0);
    assert.deepEqual(await unnamedControls(page), []);
    await screenshot(page, "home-join-created");
    await page.keyboard.press("Escape");
    assert.equal(await invite.isVisible(), true, "Escape does not close the invite");
    await invite.getByRole("button", { name: "Close" }).click();
    await invite.waitFor({ state: "detached" });

    // A friend asks to join; Decline answers Discord and closes the dialog.
    for (let i = 0; i < 200 && !discord.subscribed(); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(discord.subscribed(), "the presence subscribed to join requests");
    discord.dispatch("ACTIVITY_JOIN_REQUEST", { user: { id: "7", username: "Eve", avatar: null } });
    const request = page.getByRole("dialog", { name: "Join request" });
    await request.getByText("wants to join your game").waitFor();
    await request.getByText("Eve", { exact: true }).waitFor();
    await request.getByTestId("avatar-placeholder").waitFor();
    await screenshot(page, "home-join-request");
    await request.getByRole("button", { name: "Decline" }).click();
    await request.waitFor({ state: "detached" });
    for (let i = 0; i < 200 && !discord.commands.some((c) => c.cmd === "CLOSE_ACTIVITY_REQUEST"); i++)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(discord.commands.filter((c) => c.cmd === "CLOSE_ACTIVITY_REQUEST").length, 1);
    assert.equal(discord.commands.filter((c) => c.cmd === "SEND_ACTIVITY_JOIN_INVITE").length, 0);

    // A friend's invite, then another one while it shows: the dialog shows only the newer one.
    const secret = (server, mc, loader) => Buffer.from(JSON.stringify({ loader, mc, server })).toString("base64");
    discord.dispatch("ACTIVITY_JOIN", { secret: secret("first.example.net:25565", "1.20.1", "Fabric") });
    const invited = page.getByRole("dialog", { name: "Invite to join" });
    await invited.getByText("first.example.net:25565").waitFor();
    assert.equal((await invited.locator("header p").innerText()).trim(), "A friend invited you to first.example.net:25565 (Fabric 1.20.1).");
    await invited.getByRole("button", { name: "Launch & join" }).waitFor();
    discord.dispatch("ACTIVITY_JOIN", { secret: secret("second.example.net", "1.21.1", "NeoForge") });
    await invited.getByText("second.example.net").waitFor();
    assert.equal((await invited.locator("header p").innerText()).trim(), "A friend invited you to second.example.net (NeoForge 1.21.1).");
    await invited.getByText("You don't have a NeoForge 1.21.1 instance yet. Tolvar can make one for this server.").waitFor();
    assert.equal(await invited.getByRole("button", { name: "Launch & join" }).count(), 0);
    assert.equal(await page.getByRole("dialog").count(), 1);
    await screenshot(page, "home-join-replaced");
    await invited.getByRole("button", { name: "Close" }).click();
    await invited.waitFor({ state: "detached" });
  });
});
