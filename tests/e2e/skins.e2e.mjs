// The skins page in a real browser with an offline account: the flat body pictures read back pixel by pixel,
// the add paths (picker, drop, default skin from the intercepted player-head service), the library actions,
// deleting the active skin, and the MineSkin hand-off against a loopback fake.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM, TOLVAR_TEST_OUTPUT.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { endpointsWith, json, launchBrowser, openPage, screenshot, startDevhost, startFake } from "./support/harness.mjs";
import { makePng } from "./support/png.mjs";

const PLAYER_HEADS = "https://mc-heads.net";

// Colours by part; overlay regions are transparent unless `hat` is set.
const C = {
  head: [255, 0, 0, 255],
  hat: [0, 0, 255, 255],
  armOuter: [0, 255, 0, 255],
  armInner: [0, 100, 0, 255],
  body: [255, 255, 0, 255],
  leftArm: [255, 0, 255, 255],
  rightLeg: [0, 255, 255, 255],
  leftLeg: [128, 0, 0, 255],
  none: [0, 0, 0, 0],
};

// A colour-coded skin of width × height texels; arm columns 44..45 are the outer colour, the rest inner.
// `mark` colours texel (0, 0), which no part uses, so that equal layouts make different files.
function codedSkin(width, height, arm = 4, mark = 0) {
  const k = width / 64;
  const inside = (x, y, x0, y0, w, h) => x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
  return makePng(width, height, (px, py) => {
    const x = Math.floor(px / k);
    const y = Math.floor(py / k);
    if (x === 0 && y === 0 && mark) return [mark, mark, mark, 255];
    if (inside(x, y, 8, 8, 8, 8)) return C.head;
    if (inside(x, y, 40, 8, 8, 8)) return C.hat;
    if (inside(x, y, 44, 20, arm, 12)) return x < 46 ? C.armOuter : C.armInner;
    if (inside(x, y, 20, 20, 8, 12)) return C.body;
    if (inside(x, y, 4, 20, 4, 12)) return C.rightLeg;
    if (inside(x, y, 36, 52, arm, 12)) return C.leftArm;
    if (inside(x, y, 20, 52, 4, 12)) return C.leftLeg;
    return C.none;
  });
}

async function waitUntil(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}


describe("skins page with an offline account", () => {
  let temp;
  let mineskin;
  let mineskinFails = 0;
  let devhost;
  let browser;
  let profileId;
  const steve = codedSkin(64, 64, 4, 7);

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-skins-e2e-"));
    mineskin = await startFake((req, res) => {
      if (req.method !== "POST" || !req.url.startsWith("/v2/generate")) return res.writeHead(404).end();
      if (mineskinFails > 0) {
        mineskinFails--;
        return json(res, { errors: [{ code: "generator_timeout", message: "busy" }] }, 500);
      }
      const n = mineskin.requests.length;
      return json(res, {
        skin: { uuid: `uuid-${n}`, variant: "classic", texture: { url: { skin: `http://textures.invalid/skin-${n}` } } },
      });
    });
    // A MineSkin key in the environment.
    devhost = await startDevhost(join(temp, "home"), await endpointsWith({ mineskin: mineskin.url }), [], {
      TOLVAR_MINESKIN_API_KEY: "test-key",
    });
    profileId = (await devhost.invoke("login_offline", { username: "Tester" })).profile.id;
    browser = await launchBrowser(join(temp, "profile"), devhost.origin, {
      [`${PLAYER_HEADS}/skin/MHF_Steve`]: { status: 200, contentType: "image/png", body: steve },
      // A high-resolution picture, read back from the Alex tile.
      [`${PLAYER_HEADS}/skin/MHF_Alex`]: {
        status: 200,
        contentType: "image/png",
        headers: { "Access-Control-Allow-Origin": "*" },
        body: codedSkin(128, 128, 3),
      },
    });
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    await mineskin?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  // The page and the native commands it calls, in order.
  async function openSkins() {
    const opened = await openPage(browser.context, devhost, "/skin/");
    const calls = [];
    opened.page.on("request", (r) => {
      if (r.url().includes("/__tolvar/invoke")) calls.push(JSON.parse(r.postData() ?? "{}").cmd);
    });
    await opened.page.getByRole("heading", { name: "Skins", exact: true }).waitFor();
    return { ...opened, calls };
  }

  const library = () => devhost.invoke("list_saved_skins", { profileId });

  it("draws the body picture of classic, slim, legacy and high-resolution skins part by part", async () => {
    const cases = [
      { name: "classic", png: codedSkin(64, 64), variant: "classic", width: 16, A: 4, legacy: false },
      { name: "slim", png: codedSkin(64, 64, 3), variant: "slim", width: 14, A: 3, legacy: false },
      { name: "legacy", png: codedSkin(64, 32), variant: "slim", width: 16, A: 4, legacy: true },
    ];
    const ids = {};
    for (const c of cases) {
      const added = await devhost.invoke("add_saved_skin_bytes", {
        profileId,
        bytes: [...c.png],
        variant: c.variant,
        name: `pixel ${c.name}`,
      });
      ids[c.name] = added.id;
    }
    const { page } = await openSkins();
    cases.push({ name: "hd", variant: "slim", width: 14, A: 3, legacy: false, size: 72 });
    for (const c of cases) {
      const holder =
        c.name === "hd"
          ? page.getByRole("button", { name: "Alex", exact: true })
          : page.locator(`[data-testid="skin-card"][data-skin-id="${ids[c.name]}"]`);
      const canvas = holder.getByTestId("skin-body-icon");
      await page.waitForFunction((el) => el.width !== 300, await canvas.elementHandle());
      const read = await canvas.evaluate((el) => {
        const { data } = el.getContext("2d").getImageData(0, 0, el.width, el.height);
        const at = (x, y) => [...data.slice((y * el.width + x) * 4, (y * el.width + x) * 4 + 4)];
        const px = [];
        for (let y = 0; y < el.height; y++) for (let x = 0; x < el.width; x++) px.push(at(x, y));
        return { width: el.width, height: el.height, shown: el.getBoundingClientRect().width, px };
      });
      const at = (x, y) => read.px[y * read.width + x];
      const A = c.A;
      assert.equal(read.width, c.width, `${c.name}: buffer width`);
      assert.equal(read.height, 32);
      assert.ok(Math.abs(read.shown - (c.width / 32) * (c.size ?? 104)) < 0.5, `${c.name}: shown ${read.shown} wide`);
      assert.deepEqual(at(A + 3, 3), c.legacy ? C.head : C.hat, `${c.name}: head, hat only in the current layout`);
      assert.deepEqual(at(0, 10), C.armOuter, `${c.name}: right arm`);
      assert.deepEqual(at(A + 4, 12), C.body, `${c.name}: body`);
      assert.deepEqual(at(A + 1, 25), C.rightLeg, `${c.name}: right leg`);
      if (c.legacy) {
        assert.deepEqual(at(A + 8 + A - 1, 10), C.armOuter, "legacy: the left arm is the right one mirrored");
        assert.deepEqual(at(A + 8, 10), C.armInner);
        assert.deepEqual(at(A + 5, 25), C.rightLeg, "legacy: the left leg is the right one mirrored");
      } else {
        assert.deepEqual(at(A + 8, 10), C.leftArm, `${c.name}: left arm`);
        assert.deepEqual(at(A + 5, 25), C.leftLeg, `${c.name}: left leg`);
      }
    }
    await screenshot(page, "skins-pixel-cards");
    // Clean the library for the flows below.
    for (const id of Object.values(ids)) await devhost.invoke("delete_saved_skin", { profileId, skinId: id });
    await page.close();
  });

  it("adds by picker, drop and default skin, each made active; uploads once per skin with Retry; copies the command", async () => {
    const { page, calls } = await openSkins();
    await page.getByTestId("skins-summary").getByText("0 saved · Offline session").waitFor();

    // Picker: the first upload to MineSkin fails, Retry succeeds.
    mineskinFails = 1;
    const file = join(temp, "picked.png");
    writeFileSync(file, codedSkin(64, 64));
    page.once("dialog", (d) => d.accept(file));
    await page.getByRole("button", { name: "Upload skin" }).click();
    await page.getByText("Skin added.").first().waitFor();
    let lib = await library();
    assert.equal(lib.skins.length, 1);
    assert.equal(lib.active_id, lib.skins[0].id);
    const handoff = page.getByTestId("mineskin-handoff");
    await handoff.getByRole("button", { name: "Retry" }).waitFor();
    await screenshot(page, "skins-mineskin-failed");
    assert.equal(mineskin.requests.length, 1);
    await handoff.getByRole("button", { name: "Retry" }).click();
    await handoff.getByText("Ready for servers").waitFor();
    assert.equal(mineskin.requests.length, 2);
    const command = await handoff.getByTestId("skin-command").textContent();
    assert.match(command, /^\/skin url "http:\/\/textures\.invalid\/skin-\d+"$/);
    await handoff.getByRole("button", { name: "Copy command" }).click();
    await page.getByText("Command copied. Paste it in chat on the server.").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);

    // Drop on the add tile: added, active, uploaded once.
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], "dropped.png", { type: "image/png" }));
      const tile = document.querySelector('[data-testid="add-skin-tile"]');
      tile.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
      tile.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, codedSkin(64, 64, 3).toString("base64"));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="skin-card"]').length === 2);
    const picked = lib.skins[0].id;
    await waitUntil(async () => (lib = await library()).active_id !== picked, "the dropped skin to be selected");
    const dropped = lib.skins.find((s) => s.id !== picked && s.id === lib.active_id);
    assert.ok(dropped, "the dropped skin is the active one");
    await waitUntil(() => mineskin.requests.length >= 3, "the upload of the dropped skin");
    await handoff.getByText("Ready for servers").waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(mineskin.requests.length, 3, "one upload for the dropped skin");

    // A default skin: fetched from the player-head service, added as "Steve", made active.
    await page.getByRole("button", { name: "Steve", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="skin-card"]').length === 3);
    await waitUntil(async () => (lib = await library()).skins.some((s) => s.name === "Steve" && s.id === lib.active_id), "Steve to be selected");
    const steveSkin = lib.skins.find((s) => s.name === "Steve");
    assert.equal(lib.active_id, steveSkin?.id);
    await waitUntil(() => mineskin.requests.length >= 4, "the upload of Steve");
    await handoff.getByText("Ready for servers").waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(mineskin.requests.length, 4);
    assert.equal(calls.filter((c) => c === "select_saved_skin").length, 3);
    for (const microsoftOnly of ["get_skin", "list_account_skins", "list_owned_capes"]) {
      assert.equal(calls.includes(microsoftOnly), false, `${microsoftOnly} is not called for an offline account`);
    }
    await screenshot(page, "skins-offline-ready");
    await page.close();
  });

  it("renames, favourites, searches and sorts; deleting the active skin then clears it", async () => {
    const { page, calls } = await openSkins();
    await page.getByTestId("skin-card").nth(2).waitFor();
    const lib = await library();
    const unnamed = lib.skins.filter((s) => s.name === null);
    assert.equal(unnamed.length, 2);

    // Rename in place: Enter sends the trimmed name; the same name or blanks send nothing.
    const card = page.locator(`[data-testid="skin-card"][data-skin-id="${unnamed[0].id}"]`);
    await card.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await card.getByLabel("Skin name").fill("  Knight  ");
    await page.keyboard.press("Enter");
    await card.getByText("Knight").waitFor();
    await card.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await card.getByLabel("Skin name").fill("   ");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.equal(calls.filter((c) => c === "rename_saved_skin").length, 1);

    // Favourite, the Favorites tab, search and sort in the list layout.
    await card.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Add to favorites" }).click();
    await page.getByTestId("skins-summary").getByText("1 favorited", { exact: false }).waitFor();
    await page.getByRole("tab", { name: "Favorites" }).click();
    await page.getByTestId("skin-count").getByText("Favorite skins (1)").waitFor();
    await page.getByRole("tab", { name: "Favorites" }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("tab", { name: "My Skins" }).getAttribute("aria-selected"), "true");
    await page.getByRole("button", { name: "List view" }).click();
    await page.getByLabel("Search skins").fill("  UNTIT ");
    await page.getByTestId("skin-count").getByText("All skins (1)").waitFor();
    await page.getByLabel("Search skins").fill("");
    await page.getByLabel("Sort skins").selectOption("name");
    const order = await page.getByTestId("skin-row").evaluateAll((rows) => rows.map((r) => r.textContent));
    assert.ok(order[0].includes("Untitled") && order[1].includes("Knight") && order[2].includes("Steve"), order.join(" | "));
    await screenshot(page, "skins-list");
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll("button, input, select")]
          .filter((el) => el.offsetParent !== null)
          .filter((el) => !(el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim() || el.getAttribute("placeholder")))
          .map((el) => el.outerHTML.slice(0, 100)),
      ),
      [],
    );

    // Deleting the active skin: delete, then clear the active skin.
    const active = (await library()).active_id;
    const row = page.locator(`[data-testid="skin-row"][data-skin-id="${active}"]`);
    await row.getByRole("button", { name: "More" }).click();
    assert.equal(await page.getByRole("menuitem", { name: "Set as active" }).count(), 0);
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.waitForFunction((id) => !document.querySelector(`[data-skin-id="${id}"]`), active);
    await page.waitForTimeout(300);
    const tail = calls.filter((c) => c === "delete_saved_skin" || c === "clear_active_skin");
    assert.deepEqual(tail, ["delete_saved_skin", "clear_active_skin"]);
    assert.equal((await library()).active_id, null);
    await page.getByTestId("mineskin-handoff").getByText("Pick a skin to prepare it for servers.").waitFor();
    await page.close();
  });
});
