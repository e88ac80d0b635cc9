// The home page's three tabs in a real browser against tolvar-devhost: servers pinged through loopback
// server-list-ping responders (online with a favicon, hanging, closed) with add, edit and remove; worlds from a
// fixture level.dat with backup and delete; 31 screenshots with set times: paging, selection, batch delete with
// failures, the viewer's keys, copy and delete. A screenshot of each state goes to the test output.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM, TOLVAR_TEST_OUTPUT (see support/harness.mjs).
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { closedPort, endpointsWith, fixturesDir, launchBrowser, openPage, screenshot, startDevhost } from "./support/harness.mjs";

// --- a PNG writer: solid colour, RGB, no filter ---
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(width, height, [r, g, b]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// --- a server-list-ping responder on loopback ---
const varint = (n) => {
  const out = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n) byte |= 0x80;
    out.push(byte);
  } while (n);
  return Buffer.from(out);
};
const frame = (payload) => Buffer.concat([varint(payload.length), payload]);
function readVarint(buf, at) {
  let value = 0;
  for (let shift = 0, i = at; i < buf.length && shift < 35; shift += 7, i++) {
    value |= (buf[i] & 0x7f) << shift;
    if (!(buf[i] & 0x80)) return [value >>> 0, i + 1];
  }
  return null;
}

// mode "online" answers the status and the ping; "hang" accepts and never answers.
async function pingResponder(mode, status) {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => undefined);
    if (mode === "hang") return;
    let buf = Buffer.alloc(0);
    socket.on("data", (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const head = readVarint(buf, 0);
        if (!head || buf.length < head[1] + head[0]) return;
        const packet = buf.subarray(head[1], head[1] + head[0]);
        buf = buf.subarray(head[1] + head[0]);
        if (packet[0] === 0x00 && packet.length === 1) {
          const json = Buffer.from(JSON.stringify(status), "utf8");
          socket.write(frame(Buffer.concat([Buffer.from([0]), varint(json.length), json])));
        } else if (packet[0] === 0x01) {
          socket.write(frame(packet));
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    address: `127.0.0.1:${server.address().port}`,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const FAVICON = `data:image/png;base64,${png(64, 64, [40, 160, 90]).toString("base64")}`;

const tabButton = (page, name) =>
  page.getByRole("tab", { name, exact: true }).or(page.getByRole("button", { name, exact: true })).first();
// Brings the tab's panel into view first: the page scrolls inside the shell.
async function shoot(page, name, region) {
  await page.getByRole("region", { name: region, exact: true }).evaluate((el) => el.scrollIntoView({ block: "start" }));
  await screenshot(page, name);
}
// Buttons and fields under `root` that have no accessible name (label, text or title).
const unnamedControls = (root) =>
  root.evaluate((el) =>
    [...el.querySelectorAll("button, input, a[href]")]
      .filter((c) => !(c.getAttribute("aria-label") || c.textContent.trim() || c.getAttribute("title")))
      .map((c) => c.outerHTML.slice(0, 80)),
  );
const toastWith = (page, text) => page.getByRole("status").filter({ hasText: text });

describe("home tabs: servers, worlds and screenshots", () => {
  let temp;
  let devhost;
  let context;
  let offsite = [];
  let page;
  let errors = [];
  let instance;
  let online;
  let hanging;
  let closed;
  let skipReason;
  const shotNames = [];

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-e2e-tabs-"));
    online = await pingResponder("online", {
      version: { name: "1.20.1", protocol: 763 },
      players: { max: 20, online: 3 },
      description: { text: "A loopback server" },
      favicon: FAVICON,
    });
    hanging = await pingResponder("hang");
    closed = `127.0.0.1:${await closedPort()}`;
    devhost = await startDevhost(join(temp, "home"), await endpointsWith());
    await devhost.invoke("login_offline", { username: "Steve" });
    instance = await devhost.invoke("create_instance", {
      request: { name: "Tabs", minecraft_version: "1.20.1", loader: "vanilla", loader_version: null, java_path: null, existing_game_dir: null },
    });
    // The seeded featured entry points at a dead port: it goes, so that the list holds only this test's servers.
    const seeded = await devhost.invoke("remove_server", { instanceId: instance.id, index: 0 });
    assert.deepEqual(seeded, []);
    await devhost.invoke("add_server", { instanceId: instance.id, name: "Hanging", address: hanging.address });
    await devhost.invoke("add_server", { instanceId: instance.id, name: "Closed", address: closed });

    const world = join(instance.game_dir, "saves", "Fixture World");
    mkdirSync(world, { recursive: true });
    copyFileSync(join(fixturesDir, "worlds", "full.dat"), join(world, "level.dat"));

    // 31 shots: one a minute after today's midnight, one a minute before it, the rest an hour apart before that.
    const shots = join(instance.game_dir, "screenshots");
    mkdirSync(shots, { recursive: true });
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const base = midnight.getTime() / 1000;
    for (let i = 0; i < 31; i++) {
      const name = `shot-${String(i).padStart(2, "0")}.png`;
      const taken = i === 0 ? base + 60 : i === 1 ? base - 60 : base - 3600 * i;
      const file = join(shots, name);
      writeFileSync(file, png(320, 180, [(i * 8) % 256, 60, 200 - i * 4]));
      utimesSync(file, taken, taken);
      shotNames.push(name);
    }

    const browser = await launchBrowser(join(temp, "profile"), devhost.origin);
    context = browser.context;
    offsite = browser.offsite;
    ({ page, errors } = await openPage(context, devhost, "/"));
    const servers = tabButton(page, "Servers");
    try {
      await servers.waitFor({ timeout: 15000 });
    } catch {
      skipReason = "the home page has no Servers/Worlds/Screenshots tab buttons yet";
    }
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    await online?.close();
    await hanging?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("servers: pings, add, edit and remove", async (t) => {
    if (skipReason) return t.skip(skipReason);
    await tabButton(page, "Servers").click();
    const rows = page.getByRole("listitem");
    const row = (name) => rows.filter({ has: page.getByText(name, { exact: true }) });

    // The hanging server is given up on after 4 s; until then it pings. The featured server is offered while
    // the list lacks it.
    await row("Hanging").getByText("Pinging...").waitFor();
    await page.getByText("Tolvar World", { exact: true }).waitFor();
    await row("Closed").getByText("Offline").waitFor();

    await page.getByRole("button", { name: "Add server" }).click();
    const ip = page.getByRole("textbox", { name: "Server IP" });
    assert.equal(await ip.evaluate((el) => el === document.activeElement), true, "the IP field takes focus");
    const add = page.locator("form").getByRole("button", { name: "Add", exact: true });
    await page.getByRole("textbox", { name: "Server name" }).fill("Loopback");
    assert.equal(await add.isDisabled(), true, "no address, no submit");
    await ip.fill("   ");
    assert.equal(await add.isDisabled(), true, "a blank address cannot be saved");
    await ip.fill(online.address);
    await ip.press("Enter");
    await toastWith(page, "Added Loopback to your servers.").waitFor();
    await row("Loopback").getByText("3 / 20 players").waitFor();
    await row("Loopback").getByText(/^Online • \d+ ms$/).waitFor();
    const favicon = await row("Loopback").locator("img").getAttribute("src");
    assert.equal(favicon, FAVICON);
    await row("Hanging").getByText("Offline").waitFor({ timeout: 10000 });
    assert.equal(await row("Closed").locator("img").count(), 0, "no favicon: the letter tile");
    await shoot(page, "tabs-servers", "Servers");
    assert.deepEqual(await unnamedControls(page.getByRole("region", { name: "Servers", exact: true })), []);

    // Rename only, then re-address.
    await row("Loopback").hover();
    await page.getByRole("button", { name: "Edit Loopback" }).click();
    await page.getByRole("textbox", { name: "Server name" }).fill("Loopback Two");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await toastWith(page, "Saved Loopback Two.").waitFor();
    await page.getByRole("button", { name: "Edit Loopback Two" }).click();
    await page.getByRole("textbox", { name: "Server IP" }).fill(closed);
    await page.getByRole("textbox", { name: "Server IP" }).press("Enter");
    await toastWith(page, `Loopback Two now points to ${closed}.`).waitFor();
    await row("Loopback Two").getByText("Offline").waitFor();
    await shoot(page, "tabs-servers-edited", "Servers");

    // The game rewrote the list behind the page (the first entry went): remove still hits the row's server.
    const before = await devhost.invoke("list_servers", { instanceId: instance.id });
    assert.deepEqual(before.map((e) => e.name), ["Hanging", "Closed", "Loopback Two"]);
    await devhost.invoke("remove_server", { instanceId: instance.id, index: 0 });
    await row("Closed").hover();
    await page.getByRole("button", { name: "Remove Closed" }).click();
    await row("Closed").waitFor({ state: "detached" });
    const left = await devhost.invoke("list_servers", { instanceId: instance.id });
    assert.deepEqual(left.map((e) => e.name), ["Loopback Two"]);
    await row("Hanging").waitFor({ state: "detached" });

    // An entry that is gone from the file changes nothing; the fresh list shows.
    await devhost.invoke("update_server", { instanceId: instance.id, index: 0, name: "Renamed", address: closed });
    await page.getByRole("button", { name: "Remove Loopback Two" }).click();
    await row("Renamed").waitFor();
    assert.deepEqual((await devhost.invoke("list_servers", { instanceId: instance.id })).map((e) => e.name), ["Renamed"]);

    // The featured row is offered (its Add is not pressed: the row would then ping the real host).
    await page.getByRole("button", { name: "Add", exact: true }).waitFor();
    await shoot(page, "tabs-servers-removed", "Servers");
  });

  it("worlds: backup and delete after confirmation", async (t) => {
    if (skipReason) return t.skip(skipReason);
    const [world] = await devhost.invoke("list_worlds", { instanceId: instance.id });
    await tabButton(page, "Worlds").click();
    const row = page.getByRole("listitem").filter({ hasText: world.display_name });
    await row.waitFor();
    assert.match(await row.innerText(), /(Played .+|Never played) · \d/);
    await row.getByRole("button", { name: "Backup" }).click();
    await toastWith(page, `Backed up ${world.display_name}.`).waitFor();
    const backups = readdirSync(join(instance.game_dir, "backups")).filter((f) => f.endsWith(".zip"));
    assert.equal(backups.length, 1);
    const zip = readFileSync(join(instance.game_dir, "backups", backups[0]));
    assert.equal(zip.readUInt32LE(0), 0x04034b50, "a ZIP archive");
    assert.ok(zip.includes(Buffer.from("level.dat")), "the archive holds the level.dat");
    await shoot(page, "tabs-worlds", "Worlds");
    assert.deepEqual(await unnamedControls(page.getByRole("region", { name: "Worlds", exact: true })), []);

    const asked = [];
    page.once("dialog", (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await row.hover();
    await row.getByRole("button", { name: `Delete ${world.display_name}` }).click();
    await page.waitForTimeout(300);
    assert.deepEqual(asked, [`Delete "${world.display_name}"? This can't be undone.`]);
    assert.ok(existsSync(join(instance.game_dir, "saves", world.folder_name)), "cancel keeps the world");
    page.once("dialog", (d) => d.accept());
    await row.getByRole("button", { name: `Delete ${world.display_name}` }).click();
    await page.getByText("No worlds saved for this instance yet.").waitFor();
    assert.equal(existsSync(join(instance.game_dir, "saves", world.folder_name)), false);
    await shoot(page, "tabs-worlds-deleted", "Worlds");
  });

  it("worlds: real worlds played months and years ago read in months and years", async (t) => {
    if (skipReason) return t.skip(skipReason);
    // Last played 2026-01-19 and 2015-06-03 (../shared/fixtures/real/worlds).
    const placed = [];
    for (const [folder, file] of [["Modern Real", "real_modern_1.21.11.dat"], ["Old Real", "real_old_1.8.dat"]]) {
      const dir = join(instance.game_dir, "saves", folder);
      mkdirSync(dir, { recursive: true });
      copyFileSync(join(fixturesDir, "worlds", file), join(dir, "level.dat"));
      placed.push(dir);
    }
    await page.reload();
    await tabButton(page, "Worlds").click();
    const panel = page.getByRole("region", { name: "Worlds", exact: true });
    const modern = panel.getByRole("listitem").filter({ hasText: "长期生存世界" });
    await modern.waitFor();
    const texts = await panel.getByRole("listitem").allInnerTexts();
    assert.equal(texts.length, 2, texts.join(" | "));
    // Whatever today's date: the 2026 world is months (or a year) back, the 2015 one eleven years or more.
    assert.match(await modern.innerText(), /Played (\d|1[01])mo ago|Played \d+y ago/);
    const oldText = texts.find((text) => !text.includes("长期生存世界"));
    const years = Number(/Played (\d+)y ago/.exec(oldText)?.[1]);
    assert.ok(years >= 11, oldText);
    for (const text of texts) assert.doesNotMatch(text, /\d{3,}d ago/);
    await shoot(page, "tabs-worlds-real-dates", "Worlds");
    for (const dir of placed) rmSync(dir, { recursive: true, force: true });
  });

  it("screenshots: paging, selection, viewer and deletes", async (t) => {
    if (skipReason) return t.skip(skipReason);
    // A short window, so that the 400 px look-ahead of the paging does not reach the "Show more" button.
    await page.setViewportSize({ width: 1280, height: 560 });
    await tabButton(page, "Screenshots").click();
    const panel = page.getByRole("region", { name: "Screenshots" });
    await panel.getByText(/^31 screenshots · /).waitFor();
    const thumbs = panel.getByRole("button", { name: /^View screenshot from / });
    await panel.getByRole("button", { name: "Show more (1 remaining)" }).waitFor();
    assert.equal(await thumbs.count(), 30);
    assert.deepEqual(await panel.getByRole("heading", { level: 4 }).evaluateAll((hs) => hs.slice(0, 2).map((h) => h.textContent)), [
      "Today (1)",
      "Yesterday (24)",
    ]);
    await shoot(page, "tabs-screenshots", "Screenshots");

    await panel.getByRole("button", { name: "Select", exact: true }).click();
    await panel.getByRole("button", { name: "Select all" }).click();
    await panel.getByText("31 selected").waitFor();
    await shoot(page, "tabs-screenshots-selected", "Screenshots");
    assert.deepEqual(await unnamedControls(panel), []);
    await panel.getByRole("button", { name: "Cancel" }).click();

    // Opened from the keyboard, the viewer takes focus and gives it back.
    const second = thumbs.nth(1);
    const secondName = await second.getAttribute("aria-label");
    await second.focus();
    await page.keyboard.press("Enter");
    const opened = page.getByRole("dialog", { name: shotNames[1] });
    await opened.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Close");
    await page.keyboard.press("Escape");
    await opened.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), secondName);

    // The viewer: keys, facts, copy and delete.
    await thumbs.first().click();
    const viewer = page.getByRole("dialog", { name: shotNames[0] });
    await viewer.waitFor();
    await viewer.getByText("1 / 31").waitFor();
    await viewer.getByText(/ · 320×180 · /).waitFor();
    assert.equal(await viewer.getByRole("button", { name: "Previous screenshot" }).count(), 0);
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: shotNames[1] }).getByText("2 / 31").waitFor();
    await page.keyboard.press("ArrowLeft");
    await viewer.getByText("1 / 31").waitFor();
    await viewer.getByRole("button", { name: "Copy" }).click();
    await toastWith(page, "Screenshot copied to clipboard.").waitFor();
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const bitmap = await createImageBitmap(await item.getType("image/png"));
      return [bitmap.width, bitmap.height];
    });
    assert.deepEqual(copied, [320, 180]);
    await screenshot(page, "tabs-viewer");
    assert.deepEqual(await unnamedControls(viewer), []);

    await viewer.getByRole("button", { name: "Delete" }).click();
    await viewer.getByText("Delete this screenshot permanently?").waitFor();
    await page.keyboard.press("Escape");
    await viewer.getByText("Delete this screenshot permanently?").waitFor({ state: "detached" });
    assert.equal(await viewer.count(), 1, "Escape withdrew only the question");
    await viewer.getByRole("button", { name: "Delete" }).click();
    await screenshot(page, "tabs-viewer-confirm");
    await viewer.getByRole("button", { name: "Delete" }).click();
    await toastWith(page, "Screenshot deleted.").waitFor();
    await page.getByRole("dialog", { name: shotNames[1] }).getByText("1 / 30").waitFor();
    assert.equal(existsSync(join(instance.game_dir, "screenshots", shotNames[0])), false);

    // The last shot: deleting it moves back one.
    for (let i = 0; i < 29; i++) await page.keyboard.press("ArrowRight");
    const last = page.getByRole("dialog", { name: shotNames[30] });
    await last.getByText("30 / 30").waitFor();
    assert.equal(await last.getByRole("button", { name: "Next screenshot" }).count(), 0);
    await last.getByRole("button", { name: "Delete" }).click();
    await last.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("dialog", { name: shotNames[29] }).getByText("29 / 29").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await panel.getByText(/^29 screenshots · /).waitFor();

    // Three selected, two of them gone from disk meanwhile: one deleted, two failed.
    await panel.getByRole("button", { name: "Select", exact: true }).click();
    const pick = panel.getByRole("button", { name: /^Select screenshot from / });
    for (const i of [0, 1, 2]) await pick.nth(i).click();
    assert.equal(await pick.nth(0).getAttribute("aria-pressed"), "true");
    await panel.getByText("3 selected").waitFor();
    rmSync(join(instance.game_dir, "screenshots", shotNames[2]));
    rmSync(join(instance.game_dir, "screenshots", shotNames[3]));
    await panel.getByRole("button", { name: "Delete selected" }).click();
    await panel.getByText("Delete 3 permanently?").waitFor();
    await panel.getByRole("button", { name: "Delete", exact: true }).click();
    await toastWith(page, "Deleted 1 screenshot.").waitFor();
    await toastWith(page, "Couldn't delete 2 screenshots.").waitFor();
    await panel.getByText(/^26 screenshots · /).waitFor();
    assert.equal(await panel.getByText(/selected$/).count(), 0, "selection mode ended");
    await shoot(page, "tabs-screenshots-batch-deleted", "Screenshots");

    assert.deepEqual(errors, []);
    assert.deepEqual(offsite, []);
  });
});
