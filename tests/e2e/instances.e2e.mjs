// The instances page in a real browser: headless Chromium against tolvar-devhost with loopback stand-ins for
// Mojang (releases, a snapshot and an old beta), Fabric's loader list and Modrinth (performance mods and a
// modpack's versions), plus the other-launcher folders of tests/fixtures/launchers. The tests run in order on
// one data folder: creating, downloading, configuring, duplicating, exporting and removing instances, then the
// version change and history, the interrupted-migration banner, the performance boost and the import.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { endpointsWith, fixturesDir, launchBrowser, openPage, screenshot, startDevhost, startFake } from "./support/harness.mjs";
import {
  fabricJar,
  PNG,
  startFakeFabric,
  startFakeModrinth,
  startFakeMojang,
  zipOf,
} from "./support/instance_fakes.mjs";

const RELEASES = ["1.21.11", "1.21.1", "1.20.1", "1.12.2"];
const SODIUM = fabricJar("sodium");
// The starter pack's newest file; its content is written once the Modrinth fake knows its address.
const PACK_V2 = { name: "p2.mrpack", content: Buffer.from("x") };

// A Modrinth pack for fabric 0.16.5 on 1.20.1: sodium from `fileUrl`, one config override.
const mrpack = (fileUrl) =>
  zipOf({
    "modrinth.index.json": JSON.stringify({
      formatVersion: 1,
      game: "minecraft",
      versionId: "2.0.0",
      name: "Starter Pack",
      files: [
        {
          path: "mods/sodium.jar",
          hashes: {
            sha1: createHash("sha1").update(SODIUM).digest("hex"),
            sha512: createHash("sha512").update(SODIUM).digest("hex"),
          },
          downloads: [fileUrl],
          fileSize: SODIUM.length,
        },
      ],
      dependencies: { minecraft: "1.20.1", "fabric-loader": "0.16.5" },
    }),
    "overrides/config/starter.txt": "v2",
  });

describe("instances page", () => {
  let temp;
  let home;
  let data;
  let mojang;
  let fabric;
  let modrinth;
  let check;
  let devhost;
  let context;
  let page;
  let errors;
  // Command calls the page made, in order: { cmd, args }.
  const calls = [];

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-instances-"));
    home = join(temp, "home");
    data = join(home, ".local/share/com.tolvarlauncher.app");
    mojang = await startFakeMojang([
      { id: "1.21.11", type: "release" },
      { id: "24w14a", type: "snapshot" },
      { id: "1.21.1", type: "release", slowMs: 6000 },
      { id: "1.20.1", type: "release", slowMs: 2400, fileDelayMs: 1500 },
      { id: "1.12.2", type: "release" },
      { id: "b1.7.3", type: "old_beta" },
    ]);
    // Fabric has no loader for 1.12.2.
    fabric = await startFakeFabric(["0.16.5", "0.15.11"], ["1.21.11", "1.21.1", "1.20.1"]);
    modrinth = await startFakeModrinth([
      { id: "AANobbMI", slug: "sodium", title: "Sodium", versions: [{ id: "sod1", version_number: "0.5.0", loaders: ["fabric"], game_versions: ["1.20.1"], file: { name: "sodium.jar", content: SODIUM } }] },
      { id: "gvQqBUqZ", slug: "lithium", title: "Lithium", versions: [{ id: "lit1", version_number: "0.11.2", loaders: ["fabric"], game_versions: ["1.20.1"], file: { name: "lithium.jar", content: fabricJar("lithium") } }] },
      { id: "uXXizFIs", slug: "ferrite-core", title: "FerriteCore", versions: [{ id: "fc1", version_number: "6.0", loaders: ["forge"], game_versions: ["1.20.1"], file: { name: "fc.jar", content: fabricJar("ferritecore") } }] },
      { id: "nmDcB62a", slug: "modernfix", title: "ModernFix", versions: [{ id: "mf1", version_number: "5.0", loaders: ["fabric"], game_versions: ["1.20.1"], file: { name: "modernfix.jar", content: fabricJar("modernfix"), slowMs: 2500 } }] },
      { id: "5ZwdcRci", slug: "immediatelyfast", title: "ImmediatelyFast", versions: [{ id: "if1", version_number: "1.2", loaders: ["fabric"], game_versions: ["1.20.1"], file: { name: "if.jar", content: fabricJar("immediatelyfast"), missing: true } }] },
      { id: "PACK0001", slug: "starter-pack", title: "Starter Pack", project_type: "modpack", versions: [
        { id: "pv2", version_number: "2.0.0", loaders: ["fabric"], game_versions: ["1.20.1"], file: PACK_V2 },
        { id: "pv1", version_number: "1.0.0", loaders: ["fabric"], game_versions: ["1.20.1"], file: { name: "p1.mrpack", content: Buffer.from("y") } },
      ] },
    ]);
    PACK_V2.content = mrpack(`${modrinth.url}/data/AANobbMI/versions/sod1/sodium.jar`);
    check = await startFake((req, res) => res.writeHead(204).end());
    devhost = await startDevhost(
      home,
      await endpointsWith({
        mojang_meta: mojang.url,
        mojang_resources: mojang.resources,
        fabric_meta: fabric.url,
        modrinth: modrinth.url,
        modrinth_cdn: modrinth.url,
        connectivity_check: check.url,
      }),
    );
    await devhost.invoke("login_offline", { username: "Tester" });
    const browser = await launchBrowser(join(temp, "profile"), devhost.origin);
    context = browser.context;
    ({ page, errors } = await openPage(context, devhost, "/instances/"));
    page.on("request", (r) => {
      if (!r.url().includes("/__tolvar/invoke")) return;
      try {
        calls.push(JSON.parse(r.postData() ?? "{}"));
      } catch {
        // not a command call
      }
    });
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    for (const fake of [mojang, fabric, modrinth, check]) await fake?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  const toast = (text) => page.getByRole("status").filter({ hasText: text });
  const card = (name) => page.locator("[data-instance-id]").filter({ has: page.getByRole("heading", { name, exact: true }) });
  const answerPrompt = (value) => page.once("dialog", (d) => (value === null ? d.dismiss() : d.accept(value)));
  const instances = () => devhost.invoke("list_instances");
  const byName = async (name) => (await instances()).find((i) => i.name === name);
  const focusedInside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement) && document.activeElement !== d);
  const focusedTag = () => page.evaluate(() => document.activeElement?.tagName.toLowerCase());

  // Tabbing forward and back never leaves the dialog, and Escape closes it only when `escapes`.
  async function checkKeyboard(dialog, escapes) {
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await focusedInside(dialog), `Tab ${i + 1} left the dialog`);
    }
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Shift+Tab");
      assert.ok(await focusedInside(dialog), `Shift+Tab ${i + 1} left the dialog`);
    }
    if (!escapes) {
      await page.keyboard.press("Escape");
      await page.waitForTimeout(150);
      assert.equal(await dialog.count(), 1, "Escape closed a dialog that must stay");
    }
  }

  // Every button, field and select on the page has a name a screen reader can read.
  async function unnamedControls() {
    return page.evaluate(() => {
      const nameOf = (el) => {
        const labelled = el.getAttribute("aria-labelledby");
        if (labelled) return labelled.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
        if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
        if (el.labels?.length) return [...el.labels].map((l) => l.textContent).join(" ");
        if (el.getAttribute("title")) return el.getAttribute("title");
        if (el.tagName === "BUTTON" || el.tagName === "A") return el.textContent;
        return el.getAttribute("placeholder") ?? "";
      };
      return [...document.querySelectorAll("button, a[href], input, select, textarea, [role=switch]")]
        .filter((el) => el.offsetParent !== null && el.type !== "hidden")
        .filter((el) => !(nameOf(el) ?? "").trim())
        .map((el) => el.outerHTML.slice(0, 120));
    });
  }

  it("creates instances from releases only, sends Recommended as null and downloads one with its own progress", async () => {
    await page.getByText("No instances yet").waitFor();
    await screenshot(page, "instances-empty");
    assert.deepEqual(await unnamedControls(), []);

    await page.getByRole("button", { name: "New instance" }).first().click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    await dialog.waitFor();
    assert.equal(await focusedTag(), "input", "the focus starts in the name field");
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), "Tolvar Survival");
    const version = dialog.getByLabel("Minecraft version");
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.value === "1.20.1"));
    const offered = await version.evaluate((s) => [...s.options].map((o) => o.value));
    assert.deepEqual(offered, ["", ...RELEASES], "only releases are offered");
    await checkKeyboard(dialog, false);

    const create = dialog.getByRole("button", { name: "Create" });
    await dialog.getByLabel("Name").fill("   ");
    await version.selectOption("1.20.1");
    assert.equal(await create.isDisabled(), true, "a blank name keeps Create disabled");
    const creates = () => calls.filter((c) => c.cmd === "create_instance").length;
    const before = creates();
    await dialog.getByLabel("Name").press("Enter");
    await page.waitForTimeout(200);
    assert.equal(creates(), before, "Enter creates nothing while Create is off");
    // Fabric (the default) shows its loader versions after "Recommended".
    const loaderVersion = dialog.getByLabel("Loader version");
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.value === "0.16.5"));
    assert.deepEqual(await loaderVersion.evaluate((s) => [...s.options].map((o) => o.textContent)), ["Recommended", "0.16.5", "0.15.11"]);
    await loaderVersion.selectOption("0.16.5");
    // Switching the loader resets the version to Recommended; vanilla hides it.
    await dialog.getByLabel("Loader", { exact: true }).selectOption("vanilla");
    assert.equal(await loaderVersion.count(), 0);
    await dialog.getByLabel("Loader", { exact: true }).selectOption("fabric");
    assert.equal(await loaderVersion.inputValue(), "");
    await screenshot(page, "instances-create-form");
    await dialog.getByLabel("Name").fill("  Fabric Fun  ");
    // Enter in the name field is Create.
    await dialog.getByLabel("Name").press("Enter");
    await page.getByRole("dialog", { name: "Instance created" }).getByText('"Fabric Fun" needs Minecraft 1.20.1 and Fabric downloaded before it can launch. Download it now?').waitFor();
    const sent = calls.filter((c) => c.cmd === "create_instance").at(-1);
    assert.deepEqual(sent.args.request, {
      name: "Fabric Fun",
      minecraft_version: "1.20.1",
      loader: "fabric",
      loader_version: null,
      java_path: null,
      existing_game_dir: null,
    });
    await page.getByRole("dialog", { name: "Instance created" }).getByRole("button", { name: "Skip for now" }).click();
    await dialog.waitFor({ state: "detached" });
    await card("Fabric Fun").waitFor();
    // Online, a new instance is simply not downloaded yet, and its card offers the download.
    assert.equal((await devhost.invoke("get_network_status")).state, "online");
    const line = card("Fabric Fun").getByTestId("validation-line");
    await line.getByText("This instance hasn't been downloaded yet.").waitFor();
    assert.equal(await card("Fabric Fun").getByText("Connect to the internet", { exact: false }).count(), 0);
    await screenshot(page, "instances-not-downloaded");
    await line.getByRole("button", { name: "Download" }).click();
    const offer = page.getByRole("dialog", { name: "Download game files" });
    await offer.getByText('"Fabric Fun" needs Minecraft 1.20.1 and Fabric downloaded before it can launch. Download it now?').waitFor();
    await offer.getByRole("button", { name: "Skip for now" }).click();
    await offer.waitFor({ state: "detached" });

    // A vanilla instance, downloaded at once while another instance's game files are downloading.
    const other = await devhost.invoke("create_instance", {
      request: { name: "Background", minecraft_version: "1.21.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await page.getByRole("button", { name: "New instance" }).first().click();
    await dialog.getByLabel("Name").fill("Road Trip");
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.value === "1.20.1"));
    await dialog.getByLabel("Minecraft version").selectOption("1.20.1");
    await dialog.getByLabel("Loader", { exact: true }).selectOption("vanilla");
    assert.equal(await dialog.getByLabel("Loader version").count(), 0, "vanilla hides the loader version");
    await create.click();
    const prompt = page.getByRole("dialog", { name: "Instance created" });
    await prompt.getByText('"Road Trip" needs Minecraft 1.20.1 downloaded before it can launch. Download it now?').waitFor();
    assert.equal(calls.filter((c) => c.cmd === "create_instance").at(-1).args.request.loader_version, null);
    const background = devhost.invoke("ensure_instance_installed", { instanceId: other.id });
    await page.waitForTimeout(300);
    await prompt.getByRole("button", { name: "Download now" }).click();
    await prompt.getByRole("button", { name: "Downloading..." }).waitFor();
    // Before any download of its own the panel shows the installation's stage.
    await prompt.getByTestId("install-status").filter({ hasText: "Getting Minecraft 1.20.1 info..." }).waitFor();
    await prompt.getByTestId("install-detail").filter({ hasText: /^\d+% · .+ \/ .+/ }).waitFor();
    assert.equal(await prompt.getByTestId("install-status").innerText(), "Downloading game files");
    await prompt.getByTestId("install-tasks").getByText("Minecraft client").waitFor();
    // Read at once: on a busy machine the download may end soon after.
    const lines = await prompt.getByTestId("install-tasks").innerText({ timeout: 2000 });
    await screenshot(page, "instances-downloading");
    assert.doesNotMatch(lines, /1\.21\.1/, "another instance's downloads are not listed");
    assert.equal(lines.match(/Minecraft client/g).length, 1, lines);
    await toast("Road Trip is ready to play.").waitFor();
    await prompt.waitFor({ state: "detached" });
    await card("Road Trip").getByText("Ready to play offline").waitFor();
    await background;
    await screenshot(page, "instances-ready");
  });

  it("marks the releases a loader has no version for and keeps Create off for them, with the reason", async () => {
    await page.getByRole("button", { name: "New instance" }).first().click();
    const dialog = page.getByRole("dialog", { name: "New instance" });
    await dialog.getByLabel("Name").fill("Old Times");
    const version = dialog.getByLabel("Minecraft version");
    const texts = () => version.evaluate((s) => [...s.options].map((o) => o.textContent));
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.textContent === "1.12.2 (no Fabric)"));
    assert.deepEqual(await texts(), ["Select a version", "1.21.11", "1.21.1", "1.20.1", "1.12.2 (no Fabric)"]);
    await version.selectOption("1.12.2");
    const reason = dialog.getByRole("alert").filter({ hasText: "Fabric isn't available for Minecraft 1.12.2. Pick another version or loader." });
    await reason.waitFor();
    const loaderVersion = dialog.getByLabel("Loader version");
    assert.deepEqual(await loaderVersion.evaluate((s) => [...s.options].map((o) => o.textContent)), ["None available"]);
    const create = dialog.getByRole("button", { name: "Create" });
    assert.equal(await create.isDisabled(), true, "no Fabric loader: Create stays off");
    await screenshot(page, "instances-create-no-loader");
    // Vanilla has every release; with a release Fabric has, Create comes back.
    await dialog.getByLabel("Loader", { exact: true }).selectOption("vanilla");
    assert.equal(await reason.count(), 0);
    assert.equal(await create.isDisabled(), false);
    assert.deepEqual((await texts()).at(-1), "1.12.2");
    await dialog.getByLabel("Loader", { exact: true }).selectOption("fabric");
    await reason.waitFor();
    assert.equal(await create.isDisabled(), true);
    await version.selectOption("1.21.1");
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.value === "0.16.5"));
    assert.equal(await reason.count(), 0);
    assert.equal(await create.isDisabled(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(calls.filter((c) => c.cmd === "create_instance" && c.args.request.name === "Old Times").length, 0);
  });

  it("selects (kept across a reload), stars and configures an instance", async () => {
    const road = card("Road Trip");
    await road.getByRole("button", { name: "Select" }).click();
    await road.getByText("Selected", { exact: true }).waitFor();
    await road.getByRole("link", { name: "Manage mods" }).waitFor();
    await page.reload();
    await card("Road Trip").getByText("Selected", { exact: true }).waitFor();
    assert.equal(await card("Fabric Fun").getByText("Selected", { exact: true }).count(), 0);

    await card("Road Trip").getByRole("button", { name: "Favorite", exact: true }).click();
    await card("Road Trip").getByRole("button", { name: "Unfavorite", exact: true }).waitFor();
    await page.getByTestId("instance-counters").getByText("1 favorited").waitFor();
    assert.equal((await byName("Road Trip")).favorite, true);
    // Favourites come first under every sort.
    for (const sort of ["recent", "name", "created"]) {
      await page.getByLabel("Sort").selectOption(sort);
      const first = await page.locator("[data-instance-id] h3").first().innerText();
      assert.equal(first, "Road Trip", `sort ${sort}`);
    }

    await card("Road Trip").getByRole("button", { name: "Configure" }).click();
    const dialog = page.getByRole("dialog", { name: "Configure Road Trip" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.value), "Road Trip", "the focus starts in the name");
    await checkKeyboard(dialog, false);
    const slider = dialog.getByLabel("Memory allocation");
    const { total_mb } = await devhost.invoke("get_system_memory_info");
    assert.deepEqual(
      await slider.evaluate((s) => [s.min, s.max, s.step]),
      ["512", String(total_mb), "256"],
    );
    await slider.evaluate((s) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(s, "2048");
      s.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.match(await dialog.getByTestId("memory-label").innerText(), /^2\.0 GB \/ \d+ GB total$/);
    await dialog.getByLabel("Group").fill("   ");
    await dialog.getByLabel("Notes").fill("  \n ");
    await dialog.getByLabel("Extra JVM arguments").fill("  -XX:+UseG1GC  ");
    await dialog.getByLabel("Width").fill("1280");

    // Java: a file that is no Java runtime is refused and the field keeps its value.
    answerPrompt("/bin/true");
    await dialog.getByRole("button", { name: "Browse..." }).click();
    await dialog.getByText("That doesn't look like a valid Java executable.").waitFor();
    assert.equal(await dialog.getByLabel("Java executable").inputValue(), "Use launcher default");

    // The icon by the picker, then by a drop: each is stored at once.
    const iconPath = join(temp, "icon.png");
    writeFileSync(iconPath, PNG);
    answerPrompt(iconPath);
    await dialog.getByRole("button", { name: "Change icon..." }).click();
    await dialog.getByTestId("icon-drop").locator("img").waitFor();
    const picked = (await byName("Road Trip")).icon;
    assert.match(picked, /^data:image\/png;base64,/);
    const dropped = Buffer.concat([PNG, Buffer.from([0])]);
    await dialog.getByTestId("icon-drop").evaluate((el, bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], "drop.png", { type: "image/png" }));
      el.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...dropped]);
    await page.waitForFunction(
      async (before) => {
        const list = await window.__TOLVAR_API__.instances.list();
        return list.find((i) => i.name === "Road Trip").icon !== before;
      },
      picked,
    );
    await screenshot(page, "instances-configure");
    assert.deepEqual(await unnamedControls(), []);
    await dialog.getByRole("button", { name: "Save" }).click();
    await toast("Instance settings saved.").waitFor();
    await dialog.waitFor({ state: "detached" });
    const saved = await byName("Road Trip");
    assert.equal(saved.group, null, "a spaces-only group is stored as none");
    assert.equal(saved.notes, null);
    assert.equal(saved.java_args, "-XX:+UseG1GC");
    assert.equal(saved.memory_mb, 2048);
    assert.equal(saved.window_width, 1280);
    assert.equal(saved.window_height, null);
    assert.equal(saved.favorite, true, "the save keeps the star set meanwhile");
    assert.notEqual(saved.icon, picked, "the save keeps the dropped icon");
  });

  it("duplicates, searches, lists, exports and removes with files", async () => {
    await card("Road Trip").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    const dialog = page.getByRole("dialog", { name: "Duplicate Road Trip" });
    assert.equal(await page.evaluate(() => document.activeElement.value), "Road Trip (copy)");
    await checkKeyboard(dialog, false);
    await dialog.getByLabel("Name").fill("   ");
    assert.equal(await dialog.getByRole("button", { name: "Duplicate" }).isDisabled(), true);
    await dialog.getByLabel("Name").fill("  Road Copy ");
    await dialog.getByRole("button", { name: "Duplicate" }).click();
    await toast('Created "Road Copy".').waitFor();
    await card("Road Copy").waitFor();

    const search = page.getByPlaceholder("Search instances...");
    await search.fill("zzz ");
    await page.getByText('No instances match "zzz ".').waitFor();
    await screenshot(page, "instances-no-match");
    await search.fill("copy");
    await card("Road Copy").waitFor();
    assert.equal(await page.locator("[data-instance-id]").count(), 1);
    await search.fill("");
    await page.getByRole("button", { name: "List view" }).click();
    await card("Road Copy").getByText("Minecraft 1.20.1").waitFor();
    await screenshot(page, "instances-list-view");
    await page.getByRole("button", { name: "Grid view" }).click();

    // Export: cancelling the save dialog starts nothing; a path writes a whole archive.
    await card("Road Copy").getByRole("button", { name: "More" }).click();
    answerPrompt(null);
    await page.getByRole("menuitem", { name: "Export as .zip" }).click();
    await page.getByRole("menuitem", { name: "Console" }).waitFor();
    assert.equal(calls.some((c) => c.cmd === "export_instance"), false);
    const zip = join(temp, "road-copy.zip");
    answerPrompt(zip);
    await page.getByRole("menuitem", { name: "Export as .zip" }).click();
    await toast("Exported Road Copy.").waitFor();
    execFileSync("unzip", ["-tq", zip]);

    const copy = await byName("Road Copy");
    assert.ok(existsSync(copy.game_dir));
    await card("Road Copy").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
    const remove = page.getByRole("dialog", { name: "Remove Road Copy?" });
    await remove.getByLabel(/Also delete its files from disk/).check();
    await screenshot(page, "instances-remove");
    await remove.getByRole("button", { name: "Remove" }).click();
    await toast("Removed Road Copy.").waitFor();
    await card("Road Copy").waitFor({ state: "detached" });
    assert.equal(existsSync(copy.game_dir), false, "the files were deleted");
  });

  it("moves an instance to another version past a world warning, then backs up, restores and deletes snapshots", async () => {
    const evolver = await devhost.invoke("create_instance", {
      request: { name: "Evolver", minecraft_version: "1.21.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    mkdirSync(join(evolver.game_dir, "saves/New World"), { recursive: true });
    cpSync(join(fixturesDir, "worlds/real_modern_1.21.11.dat"), join(evolver.game_dir, "saves/New World/level.dat"));
    await page.reload();
    await card("Evolver").getByRole("button", { name: "Change version" }).click();
    const dialog = page.getByRole("dialog", { name: "Evolve Evolver" });
    await dialog.getByText("Current: Minecraft 1.21.1").waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll("option")].some((o) => o.value === "1.20.1"));
    await dialog.getByLabel("Target Minecraft version").selectOption("1.20.1");
    await dialog.getByLabel("Target loader").selectOption("vanilla");
    assert.equal(await dialog.getByLabel("Loader version").count(), 0);
    await dialog.getByRole("button", { name: "Scan Compatibility" }).click();
    await dialog.getByText("World version warning").waitFor();
    const scan = calls.filter((c) => c.cmd === "scan_instance_migration").at(-1);
    assert.equal(scan.args.targetLoaderVersion, null);
    const migrate = dialog.getByRole("button", { name: "Migrate" });
    assert.equal(await migrate.isDisabled(), true, "Migrate waits for the risk box");
    await dialog.getByText("No mods, resource packs, or shaders installed to check.").waitFor();
    await screenshot(page, "instances-evolve-plan");
    await dialog.getByLabel("I understand the risk and want to continue").check();
    await migrate.click();
    await dialog.getByText("Migration complete").waitFor({ timeout: 30000 });
    const executed = calls.filter((c) => c.cmd === "execute_instance_migration").at(-1);
    const planned = await page.evaluate(
      (id) => window.__TOLVAR_API__.evolution.scan(id, "1.20.1", "vanilla", null),
      evolver.id,
    );
    assert.deepEqual(Object.keys(executed.args.plan), Object.keys(planned), "the plan goes back as received");
    await dialog.getByText("1 worlds preserved").waitFor();
    await screenshot(page, "instances-evolve-report");
    await dialog.getByRole("button", { name: "Done" }).click();
    await card("Evolver").getByText("Minecraft 1.20.1", { exact: true }).waitFor();

    await card("Evolver").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Version history" }).click();
    const history = page.getByRole("dialog", { name: "Evolver — Version History" });
    await history.getByText(/^Before migrating 1\.21\.1 → 1\.20\.1 · /).waitFor();
    await history.getByRole("button", { name: "Back up now" }).click();
    await toast("Backup created.").waitFor();
    const rows = history.getByTestId("snapshots").locator("li");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="snapshots"] li').length === 2);
    await rows.nth(0).getByRole("button", { name: "Restore" }).click();
    assert.equal(await rows.nth(0).getByRole("button", { name: "Delete snapshot" }).count(), 0, "an armed snapshot can't be deleted");
    await rows.nth(1).getByRole("button", { name: "Restore" }).click();
    assert.equal(await history.getByRole("button", { name: "Confirm" }).count(), 1, "one snapshot armed at a time");
    await rows.nth(0).getByRole("button", { name: "Delete snapshot" }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="snapshots"] li').length === 1);
    await history.getByRole("tab", { name: "Migration log" }).click();
    await history.getByText("1.21.1 → 1.20.1").waitFor();
    await history.getByText("0 updated · 0 disabled · 0 unchanged").waitFor();
    await screenshot(page, "instances-history-log");
    await history.getByRole("tab", { name: "Snapshots" }).click();
    // The remaining snapshot is still armed; Cancel disarms it.
    await history.getByRole("button", { name: "Cancel" }).click();
    await history.getByRole("button", { name: "Restore" }).click();
    await screenshot(page, "instances-history-armed");
    await history.getByRole("button", { name: "Confirm" }).click();
    await toast("Instance restored from snapshot.").waitFor();
    await history.waitFor({ state: "detached" });
  });

  it("shows an interrupted migration from its marker and dismisses it", async () => {
    const evolver = await byName("Evolver");
    const folder = join(data, "evolution", evolver.id);
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, "in_progress.json"),
      JSON.stringify({ started_at: 1700000000, source_version: "1.19.4", target_version: "1.20.1", snapshot_id: "0".repeat(32) }),
    );
    await page.reload();
    const banner = card("Evolver").getByText("Incomplete migration detected");
    await banner.waitFor();
    await card("Evolver").getByText("1.19.4 → 1.20.1 didn't finish (Tolvar closed mid-migration).").waitFor();
    await screenshot(page, "instances-interrupted");
    await card("Evolver").getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    assert.equal(existsSync(join(folder, "in_progress.json")), false);
  });

  it("offers performance mods in four states, installs the ticked ones and shows a partial failure", async () => {
    const boosty = await devhost.invoke("create_instance", {
      request: { name: "Boosty", minecraft_version: "1.20.1", loader: "fabric", loader_version: null, java_path: null, existing_game_dir: null },
    });
    writeFileSync(join(boosty.game_dir, "mods", "lithium-local.jar"), fabricJar("lithium"));
    writeFileSync(join(boosty.game_dir, "mods", "OptiFine_1.20.1.jar"), zipOf({ "optifine/Config.class": "x" }));
    // A modpack instance shows its update while online.
    await devhost.invoke("update_instance", {
      instance: { ...boosty, modpack_source: "modrinth", modpack_project_id: "PACK0001", modpack_version_id: "pv1" },
    });
    await page.reload();
    await card("Boosty").getByText("Pack update available: 2.0.0").waitFor();
    await card("Boosty").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Performance boost" }).click();
    const dialog = page.getByRole("dialog", { name: "Performance boost" });
    await dialog.getByText("Speed-up mods for Boosty (fabric 1.20.1), from Modrinth.").waitFor();
    const row = (name) => dialog.locator("li").filter({ hasText: name });
    await row("ModernFix").getByRole("checkbox").waitFor();
    assert.equal(await row("Sodium").getByText("Conflict", { exact: true }).count(), 1);
    assert.equal(await row("Lithium").getByText("Installed", { exact: true }).count(), 1);
    assert.equal(await row("FerriteCore").getByText("Not available", { exact: true }).count(), 1);
    assert.equal(await row("ModernFix").getByRole("checkbox").isChecked(), true);
    assert.equal(await row("ImmediatelyFast").getByRole("checkbox").isChecked(), true);
    await screenshot(page, "instances-boost-preview");
    const install = dialog.getByRole("button", { name: /^Install \d+ mods?$/ });
    assert.equal(await install.innerText(), "Install 2 mods");
    await install.click();
    await dialog.getByRole("button", { name: "Installing..." }).waitFor();
    await page.keyboard.press("Escape");
    await page.waitForTimeout(200);
    assert.equal(await dialog.count(), 1, "Escape is ignored while installing");
    await dialog.getByTestId("boost-result").waitFor({ timeout: 30000 });
    await dialog.getByText("Installed 1 mod").waitFor();
    await dialog.getByText("ImmediatelyFast:").waitFor();
    await dialog.getByText("They load the next time you play.").waitFor();
    assert.equal(await toast(/performance mods/).count(), 0, "a partial failure shows no success toast");
    await screenshot(page, "instances-boost-result");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("a boost whose ticked mod arrived meanwhile installs nothing and claims nothing", async () => {
    const late = await devhost.invoke("create_instance", {
      request: { name: "Late Boost", minecraft_version: "1.20.1", loader: "fabric", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await page.reload();
    await card("Late Boost").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Performance boost" }).click();
    const dialog = page.getByRole("dialog", { name: "Performance boost" });
    const row = (name) => dialog.locator("li").filter({ hasText: name });
    await row("ModernFix").getByRole("checkbox").waitFor();
    // Only ModernFix stays ticked.
    for (const box of await dialog.getByRole("checkbox").all()) {
      if ((await box.getAttribute("aria-label")) !== "ModernFix") await box.uncheck();
    }
    // ModernFix lands in the folder after the preview; the install's fresh preview calls it installed.
    writeFileSync(join(late.game_dir, "mods", "modernfix-local.jar"), fabricJar("modernfix"));
    await dialog.getByRole("button", { name: "Install 1 mod" }).click();
    await dialog.getByTestId("boost-result").waitFor({ timeout: 30000 });
    await dialog.getByText(/^Nothing was installed/).waitFor();
    assert.equal(await dialog.getByText("They load the next time you play.").count(), 0);
    await page.waitForTimeout(300);
    assert.equal(await toast(/performance mods/).count(), 0, "no success toast for nothing installed");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await devhost.invoke("delete_instance", { id: late.id, deleteFiles: true });
  });

  it("tells a project Modrinth doesn't have from an unreachable Modrinth, and claims nothing new over it", async () => {
    // On NeoForge nothing of the catalogue fits, and four presets are no project of it (404).
    await devhost.invoke("create_instance", {
      request: { name: "Neo Boost", minecraft_version: "1.20.1", loader: "neoforge", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await page.reload();
    await card("Neo Boost").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Performance boost" }).click();
    const dialog = page.getByRole("dialog", { name: "Performance boost" });
    const row = (name) => dialog.locator("li").filter({ hasText: name });
    await row("dynamic-fps").getByText("Modrinth doesn't have this project.").waitFor();
    await row("Lithium").getByText("No release for neoforge 1.20.1 yet.").waitFor();
    assert.equal(await dialog.getByText("Couldn't reach Modrinth.").count(), 0);
    assert.equal(await dialog.getByText(/Nothing new to add/).count(), 0);
    await dialog.getByText("Nothing can be installed right now. The notes above say why.").waitFor();
    await screenshot(page, "instances-boost-missing-projects");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("updates a modpack instance from its card; a pack it can't trust leaves the card's error and no toast", async () => {
    const packy = await devhost.invoke("create_instance", {
      request: { name: "Packy", minecraft_version: "1.20.1", loader: "fabric", loader_version: null, java_path: null, existing_game_dir: null },
    });
    await devhost.invoke("update_instance", {
      instance: { ...packy, modpack_source: "modrinth", modpack_project_id: "PACK0001", modpack_version_id: "pv1" },
    });
    const good = PACK_V2.content;
    PACK_V2.content = mrpack("http://127.0.0.2:9/sodium.jar");
    await page.reload();
    const offer = card("Packy").getByText("Pack update available: 2.0.0");
    await offer.waitFor();
    const update = card("Packy").getByRole("button", { name: "Update pack" });
    await update.click();
    await card("Packy")
      .getByText("This modpack downloads a file from an address the launcher doesn't trust: mods/sodium.jar")
      .waitFor({ timeout: 30000 });
    assert.equal(await toast(/^Updated Packy/).count(), 0);
    assert.equal((await byName("Packy")).modpack_version_id, "pv1");
    await screenshot(page, "instances-pack-update-refused");

    PACK_V2.content = good;
    const from = calls.length;
    await update.click();
    await toast(/^Updated Packy to 2\.0\.0\./).waitFor({ timeout: 30000 });
    await offer.waitFor({ state: "detached" });
    assert.deepEqual(
      calls.slice(from).filter((c) => c.cmd === "update_modpack").map((c) => c.args),
      [{ instanceId: packy.id, versionId: "pv2" }],
    );
    const stored = await byName("Packy");
    assert.equal(stored.modpack_version_id, "pv2");
    assert.equal(stored.loader_version, "0.16.5");
    assert.deepEqual(readFileSync(join(packy.game_dir, "mods", "sodium.jar")), SODIUM);
    assert.equal(readFileSync(join(packy.game_dir, "config", "starter.txt"), "utf8"), "v2");
    await screenshot(page, "instances-pack-updated");
  });

  it("imports from another launcher's folder: one failure gives both toasts and closes the dialog", async () => {
    const root = join(temp, "prism-root");
    cpSync(join(fixturesDir, "launchers/prism-root"), root, { recursive: true });
    await page.getByRole("button", { name: "Import from launcher" }).click();
    const dialog = page.getByRole("dialog", { name: "Import instances" });
    await dialog.waitFor();
    await checkKeyboard(dialog, false);
    await dialog.getByText("How to import from Prism Launcher / MultiMC").waitFor();
    // The guide names the real launcher and the folders the scan reads; the scan finds what is there.
    const guide = await dialog.innerText();
    assert.ok(guide.includes("~/.local/share/PrismLauncher"), guide);
    assert.ok(guide.includes("~/.var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher"), guide);
    assert.doesNotMatch(guide, /didud/i);
    cpSync(join(fixturesDir, "launchers/prism-root"), join(home, ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher"), {
      recursive: true,
    });
    await dialog.getByRole("button", { name: "Scan default locations" }).click();
    await dialog.getByText("Vanilla Box").waitFor();

    // A .minecraft folder under the vanilla launcher's guide; switching the source drops the list.
    await dialog.getByRole("button", { name: "Minecraft Launcher / TLauncher" }).click();
    answerPrompt(join(fixturesDir, "launchers/dot-minecraft"));
    await dialog.getByRole("button", { name: "Browse for folder..." }).click();
    await dialog.getByText("Vanilla [1.18.2]").waitFor();
    await dialog.getByRole("button", { name: "Prism Launcher / MultiMC" }).click();
    assert.equal(await dialog.getByText("Vanilla [1.18.2]").count(), 0);

    answerPrompt(root);
    await dialog.getByRole("button", { name: "Browse for folder..." }).click();
    await dialog.getByText(`Scanning: ${root}`).waitFor();
    await dialog.getByText("Minecraft 1.19.2 · fabric 0.14.10").waitFor();
    await dialog.getByText("Vanilla Box").waitFor();
    const button = dialog.getByRole("button", { name: /^Import \d+ selected$/ });
    assert.equal(await button.innerText(), "Import 2 selected");
    await screenshot(page, "instances-import-found");
    const listed = await dialog.getByTestId("import-found").locator("li .font-semibold").allInnerTexts();
    rmSync(join(root, "instances/Vanilla Box/minecraft"), { recursive: true });
    await button.click();
    await toast("Imported 1 instance.").waitFor();
    await toast("Failed to import: Vanilla Box").waitFor();
    await dialog.waitFor({ state: "detached" });
    await card("Fabric Pack").waitFor();
    const imported = calls.filter((c) => c.cmd === "import_discovered_instance").map((c) => c.args.discovered.name);
    assert.deepEqual(imported, listed, "imported one after another in list order");
    await screenshot(page, "instances-imported");
    assert.deepEqual(await unnamedControls(), []);
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
  });
});

describe("a long instances grid", () => {
  const COUNT = 45;
  let temp;
  let devhost;
  let context;
  let page;
  let errors;

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-instances-long-"));
    devhost = await startDevhost(join(temp, "home"), await endpointsWith());
    await devhost.invoke("login_offline", { username: "Steve" });
    await devhost.invoke("set_offline_mode", { preference: "alwaysoffline" });
    for (let i = 0; i < COUNT; i++) {
      await devhost.invoke("create_instance", {
        request: { name: `Long ${String(i).padStart(2, "0")}`, minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
      });
    }
    ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
    ({ page, errors } = await openPage(context, devhost, "/instances/"));
    await page.locator("[data-instance-id]").first().waitFor();
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("a card built while the list scrolls takes the focus and a click on the control they reached", async () => {
    // In one task after the frame that scrolled: the cards just built have not settled, so the controls reached
    // are stand-ins (replaced once reached, which `replaced` checks first).
    const seen = await page.evaluate(async () => {
      const main = document.querySelector("main");
      main.scrollTop = main.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
      const cards = [...document.querySelectorAll("[data-instance-id]")];
      const last = cards.at(-1);
      const other = cards.at(-2);
      const configure = last.querySelector('[aria-label="Configure"]');
      configure.focus();
      const focused = document.activeElement;
      const change = other.querySelector('[aria-label="Change version"]');
      change.click();
      return {
        replaced: !configure.isConnected,
        focusedLabel: focused?.getAttribute("aria-label"),
        focusedInCard: last.contains(focused),
        clickedReplaced: !change.isConnected,
        otherName: other.querySelector("h3").textContent,
      };
    });
    assert.deepEqual(
      [seen.replaced, seen.focusedLabel, seen.focusedInCard, seen.clickedReplaced],
      [true, "Configure", true, true],
    );
    const dialog = page.getByRole("dialog", { name: `Evolve ${seen.otherName}` });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    // Back at the top, and past the task after that frame, where the list builds the rows it now shows.
    await page.evaluate(async () => {
      document.querySelector("main").scrollTop = 0;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
    });
    await page.waitForFunction(() => {
      const main = document.querySelector("main").getBoundingClientRect();
      const first = document.querySelector("[data-instance-id]")?.getBoundingClientRect();
      return first && first.top >= main.top && first.top < main.bottom;
    });
  });

  it("a card's More menu draws whole over the card's edge and the cards around it", async () => {
    const first = page.locator("[data-instance-id]").first();
    await first.getByRole("button", { name: "More" }).click();
    // A card rebuilt by the scroll back to the top may be a stand-in: its click opens the menu once replaced.
    const items = page.getByRole("menuitem");
    await items.last().waitFor();
    assert.equal(await items.count(), 7);
    await page.getByRole("menuitem", { name: "Remove" }).scrollIntoViewIfNeeded();
    // Every item is the element drawn at its own middle: nothing clips or covers it.
    const hidden = await items.evaluateAll((all) =>
      all
        .filter((el) => {
          const r = el.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !(top && el.contains(top));
        })
        .map((el) => el.textContent),
    );
    assert.deepEqual(hidden, []);
    const remove = page.getByRole("menuitem", { name: "Remove" });
    // It opens down, or up where the window has more room above: either way past the card's edge, and whole
    // in the window.
    const [menu, box] = [await page.getByRole("menu").boundingBox(), await first.boundingBox()];
    assert.ok(menu.y < box.y || menu.y + menu.height > box.y + box.height, "the menu reaches past the card");
    assert.ok(menu.y >= 0 && menu.y + menu.height <= 800, `the menu lies in the window: ${JSON.stringify(menu)}`);
    await page.keyboard.press("Escape");
    await remove.waitFor({ state: "detached" });
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
  });
});
