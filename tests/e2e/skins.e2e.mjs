// The skins page in a real browser with an offline account: the flat body pictures read back pixel by pixel,
// the add paths (picker, drop, default skin from a loopback player-head service through the native side, with
// no request of the page's own leaving for it), the library actions,
// deleting the active skin, and the MineSkin hand-off against a loopback fake; then a Microsoft account against
// fake Minecraft services: the preview's fallbacks, the account's skins, and capes with "No cape"; last a first
// start without the player-head service: the site's stand-in skins on the tiles and the preview.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM, TOLVAR_TEST_OUTPUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { endpointsWith, json, launchBrowser, openPage, screenshot, startDevhost, startFake } from "./support/harness.mjs";
import { makePng } from "./support/png.mjs";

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

// The pixels of a body picture as drawn now (its canvas is 300 wide until the first drawing).
async function bodyPixels(canvas) {
  const read = await canvas.evaluate((el) => {
    const { data } = el.getContext("2d").getImageData(0, 0, el.width, el.height);
    return { width: el.width, height: el.height, shown: el.getBoundingClientRect().width, data: [...data] };
  });
  const at = (x, y) => read.data.slice((y * read.width + x) * 4, (y * read.width + x) * 4 + 4);
  const opaque = read.data.filter((v, i) => i % 4 === 3 && v === 255).length;
  return { ...read, at, opaque };
}

// Waits until a body picture shows `colour` at (x, y): the service's copy has replaced the stand-in.
async function bodyShows(canvas, x, y, colour, what) {
  let last;
  await waitUntil(async () => {
    last = await bodyPixels(canvas);
    return last.width !== 300 && JSON.stringify(last.at(x, y)) === JSON.stringify(colour);
  }, what).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last?.at(x, y))}`);
  });
  return last;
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

  let heads;

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-skins-e2e-"));
    // The player-head service, and the connection checks that make the launcher online.
    heads = await startFake((req, res, _body, url) => {
      if (url.pathname === "/generate_204") return res.writeHead(204).end();
      if (url.pathname === "/v2/tag/category") return json(res, []);
      if (url.pathname === "/skin/MHF_Steve") return res.writeHead(200, { "Content-Type": "image/png" }).end(steve);
      // A high-resolution picture, read back from the Alex tile.
      if (url.pathname === "/skin/MHF_Alex") return res.writeHead(200, { "Content-Type": "image/png" }).end(codedSkin(128, 128, 3));
      return res.writeHead(404).end();
    });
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
    const endpoints = await endpointsWith({
      mineskin: mineskin.url,
      player_heads: heads.url,
      modrinth: heads.url,
      connectivity_check: heads.url,
    });
    devhost = await startDevhost(join(temp, "home"), endpoints, [], { TOLVAR_MINESKIN_API_KEY: "test-key" });
    assert.equal((await devhost.invoke("force_network_check")).state, "online");
    profileId = (await devhost.invoke("login_offline", { username: "Tester" })).profile.id;
    // Nothing is intercepted: every request of the page but the devhost's is recorded and refused.
    browser = await launchBrowser(join(temp, "profile"), devhost.origin);
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    await mineskin?.close();
    await heads?.close();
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
      // The Alex tile wears the stand-in until the service's copy comes.
      const read = await bodyShows(canvas, 0, 10, C.armOuter, `${c.name}: the right arm drawn`);
      const at = read.at;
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
    assert.equal(lib.skins[0].name, "picked", "named after the file");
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
    assert.equal(dropped.name, "dropped", "named after the file");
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
    // The default skins came from the loopback service through the native side; the page asked nothing else.
    assert.ok(heads.requests.some((r) => r.path === "/skin/MHF_Steve"));
    assert.ok(heads.requests.some((r) => r.path === "/skin/MHF_Alex"));
    assert.deepEqual(browser.offsite, []);
  });

  it("shows the default skins offline from what was fetched before, asking nothing", async () => {
    await devhost.invoke("set_offline_mode", { preference: "alwaysoffline" });
    const served = heads.requests.length;
    try {
      const { page, errors } = await openSkins();
      const alex = page.getByRole("button", { name: "Alex", exact: true }).getByTestId("skin-body-icon");
      await bodyShows(alex, 0, 10, C.armOuter, "the fetched Alex, not the stand-in");
      assert.equal(heads.requests.length, served, "offline: nothing is fetched");
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await devhost.invoke("set_offline_mode", { preference: "automatic" });
    }
    assert.deepEqual(browser.offsite, []);
  });

  it("renames, favourites, searches and sorts; deleting the active skin then clears it", async () => {
    const { page, calls } = await openSkins();
    await page.getByTestId("skin-card").nth(2).waitFor();
    // One skin without a name, added by the native side.
    await devhost.invoke("add_saved_skin_bytes", { profileId, bytes: [...codedSkin(64, 64, 4, 9)], variant: "classic" });
    await page.reload();
    await page.getByTestId("skin-card").nth(3).waitFor();
    const lib = await library();
    assert.deepEqual(lib.skins.map((s) => s.name).sort(), [null, "Steve", "dropped", "picked"].sort());
    const picked = lib.skins.find((s) => s.name === "picked");

    // Rename in place: Enter sends the trimmed name; the same name or blanks send nothing.
    const card = page.locator(`[data-testid="skin-card"][data-skin-id="${picked.id}"]`);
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
    assert.ok(
      order[0].includes("Untitled") && order[1].includes("dropped") && order[2].includes("Knight") && order[3].includes("Steve"),
      order.join(" | "),
    );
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

// The main colour of the 3D preview: how many of its pixels are mostly red, green or blue. Read in an animation
// frame after the viewer's own, while its drawing is still in the buffer; a frame that never comes fails.
function previewColours(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const late = setTimeout(() => reject(new Error("no animation frame within 5 s")), 5000);
        requestAnimationFrame(() => {
          clearTimeout(late);
          const canvas = document.querySelector('[data-testid="skin-preview"]');
          const copy = new OffscreenCanvas(canvas.width, canvas.height);
          const ctx = copy.getContext("2d");
          ctx.drawImage(canvas, 0, 0);
          const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
          const n = { red: 0, green: 0, blue: 0 };
          for (let i = 0; i < data.length; i += 4) {
            const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
            if (a < 200) continue;
            if (r > 60 && g < r * 0.35 && b < r * 0.35) n.red++;
            else if (g > 60 && r < g * 0.35 && b < g * 0.35) n.green++;
            else if (b > 60 && r < b * 0.35 && g < b * 0.35) n.blue++;
          }
          resolve(n);
        });
      }),
  );
}

// Every visible control has a name.
const unnamedControls = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("button, input, select")]
      .filter((el) => el.offsetParent !== null)
      .filter((el) => !(el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim() || el.getAttribute("placeholder")))
      .map((el) => el.outerHTML.slice(0, 100)),
  );

// Waits until the preview is drawn mostly in `colour`.
async function previewWears(page, colour) {
  let last;
  await waitUntil(async () => {
    last = await previewColours(page);
    const others = Object.entries(last).filter(([k]) => k !== colour).map(([, v]) => v);
    return last[colour] > 300 && others.every((v) => v < last[colour] / 20);
  }, `the preview to wear ${colour}`).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
}

describe("skins page with a Microsoft account", () => {
  const NOTCH = "069a79f444e94726a5befca90e38aaf5";
  const TEXTURES = "https://textures.minecraft.net/texture";
  // The services name textures by plain-http addresses; the page shows them over https.
  const named = (url) => url.replace("https://textures.", "http://textures.");
  const solid = (rgb) => makePng(64, 64, () => [...rgb, 255]);
  const cape = (rgb) => makePng(64, 32, () => [...rgb, 255]);
  let temp;
  let services;
  let devhost;
  let browser;
  const textureRequests = [];
  // What the fake account holds; the session server's current skin, or a failure.
  const account = { activeCape: "c1", currentSkin: `${TEXTURES}/current-red`, sessionFails: false };

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-skins-ms-e2e-"));
    const green = solid([0, 200, 0]);
    services = await startFake((req, res, _body, url) => {
      const path = url.pathname;
      if (req.method === "GET" && path === "/minecraft/profile") {
        return json(res, {
          id: NOTCH,
          name: "Notch",
          skins: [
            { id: "s1", state: "ACTIVE", url: named(`${TEXTURES}/current-red`), variant: "SLIM" },
            // Saved to the library by the native side, so it is served here.
            { id: "s2", state: "INACTIVE", url: `${services.url}/texture/old-green`, variant: "CLASSIC" },
          ],
          capes: [
            { id: "c1", state: account.activeCape === "c1" ? "ACTIVE" : "INACTIVE", url: named(`${TEXTURES}/cape-migrator`), alias: "Migrator" },
            { id: "c2", state: account.activeCape === "c2" ? "ACTIVE" : "INACTIVE", url: named(`${TEXTURES}/cape-vanilla`), alias: "Vanilla" },
          ],
        });
      }
      if (path === "/minecraft/profile/capes/active") {
        if (req.method === "PUT") account.activeCape = JSON.parse(_body.toString()).capeId;
        else if (req.method === "DELETE") account.activeCape = null;
        return json(res, {});
      }
      if (path === "/minecraft/profile/skins" || path === "/minecraft/profile/skins/active") return json(res, {});
      if (path === `/session/minecraft/profile/${NOTCH}`) {
        if (account.sessionFails) return res.writeHead(500).end("down");
        const textures = account.currentSkin ? { SKIN: { url: named(account.currentSkin), metadata: { model: "slim" } } } : {};
        const value = Buffer.from(JSON.stringify({ textures })).toString("base64");
        return json(res, { id: NOTCH, name: "Notch", properties: [{ name: "textures", value }] });
      }
      if (path === "/texture/old-green") return res.writeHead(200, { "Content-Type": "image/png" }).end(green);
      // The player-head service (Steve in blue, no heads) and the connection checks.
      if (path === "/skin/MHF_Steve" || path === "/skin/MHF_Alex") {
        return res.writeHead(200, { "Content-Type": "image/png" }).end(solid([0, 0, 220]));
      }
      if (path === "/generate_204") return res.writeHead(204).end();
      if (path === "/v2/tag/category") return json(res, []);
      res.writeHead(404).end();
    });
    const home = join(temp, "home");
    mkdirSync(join(home, ".local/share/com.tolvarlauncher.app"), { recursive: true });
    writeFileSync(
      join(home, ".local/share/com.tolvarlauncher.app/auth.json"),
      JSON.stringify({
        accounts: [
          {
            session_type: "microsoft",
            profile: { id: NOTCH, name: "Notch" },
            access_token: "game-token",
            refresh_token: "refresh-token",
            expires_at: 4102444800,
          },
        ],
        active_profile_id: NOTCH,
      }),
    );
    devhost = await startDevhost(
      home,
      await endpointsWith({
        minecraft_services: services.url,
        session_server: services.url,
        player_heads: services.url,
        modrinth: services.url,
        connectivity_check: services.url,
      }),
    );
    assert.equal((await devhost.invoke("force_network_check")).state, "online");
    // Pictures the page loads itself: texture addresses (one missing).
    const pictures = {
      [`${TEXTURES}/current-red`]: solid([220, 0, 0]),
      [`${TEXTURES}/cape-migrator`]: cape([200, 200, 0]),
      [`${TEXTURES}/cape-vanilla`]: cape([0, 200, 200]),
    };
    browser = await launchBrowser(join(temp, "profile"), devhost.origin, (url) => {
      if (!url.startsWith(TEXTURES)) return undefined;
      textureRequests.push(url);
      const body = pictures[url];
      const headers = { "Access-Control-Allow-Origin": "*" };
      return body ? { status: 200, contentType: "image/png", headers, body } : { status: 404, headers, body: "missing" };
    });
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    await services?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("previews the account's skin, then a saved one, then Steve; lists account skins and capes with No cape", async () => {
    const opened = await openPage(browser.context, devhost, "/skin/");
    const { page } = opened;
    const calls = [];
    page.on("request", (r) => {
      if (r.url().includes("/__tolvar/invoke")) calls.push(JSON.parse(r.postData() ?? "{}").cmd);
    });
    await page.getByTestId("skins-summary").getByText("0 saved · Microsoft account").waitFor();
    assert.equal(await page.getByTestId("mineskin-handoff").count(), 0, "no MineSkin hand-off for a Microsoft account");

    // No saved skin: the account's current skin, and its active cape.
    await previewWears(page, "red");
    await waitUntil(() => textureRequests.includes(`${TEXTURES}/cape-migrator`), "the active cape to load");
    await screenshot(page, "skins-microsoft-current");

    // Account skins in the order received, with their badges; capes after "No cape".
    await page.getByRole("tab", { name: "Account Skins" }).click();
    const cards = page.getByTestId("account-skin-card");
    await cards.nth(1).waitFor();
    assert.match(await cards.nth(0).innerText(), /Slim[\s\S]*Active on account/);
    assert.doesNotMatch(await cards.nth(1).innerText(), /Active on account/);
    assert.match(await cards.nth(1).innerText(), /Classic/);
    const tile = (name) => page.getByRole("button", { name, exact: true });
    const pressed = async () =>
      Object.fromEntries(
        await Promise.all(["No cape", "Migrator", "Vanilla"].map(async (n) => [n, await tile(n).getAttribute("aria-pressed")])),
      );
    await tile("Vanilla").waitFor();
    assert.deepEqual(await pressed(), { "No cape": "false", Migrator: "true", Vanilla: "false" });
    assert.deepEqual(await unnamedControls(page), []);
    const tiles = await page.getByTestId("skin-tile").evaluateAll((els) => els.map((e) => e.getAttribute("title")));
    assert.deepEqual(tiles, ["No cape", "Migrator", "Vanilla"]);
    await screenshot(page, "skins-microsoft-account-tab");

    // Choosing a cape, then "No cape": the services see each; the list follows and the preview loads the cape.
    await tile("Vanilla").click();
    await waitUntil(async () => (await pressed()).Vanilla === "true", "Vanilla to be the active cape");
    const capeCalls = () => services.requests.filter((r) => r.path === "/minecraft/profile/capes/active").map((r) => `${r.method} ${r.body}`);
    assert.deepEqual(capeCalls(), ['PUT {"capeId":"c2"}']);
    await waitUntil(() => textureRequests.includes(`${TEXTURES}/cape-vanilla`), "the preview to load the new cape");
    await tile("No cape").click();
    await waitUntil(async () => (await pressed())["No cape"] === "true", "No cape to be marked");
    assert.deepEqual(capeCalls(), ['PUT {"capeId":"c2"}', "DELETE "]);
    assert.deepEqual(await pressed(), { "No cape": "true", Migrator: "false", Vanilla: "false" });
    assert.deepEqual(
      calls.filter((c) => c.endsWith("_cape")),
      ["set_active_cape", "clear_active_cape"],
    );

    // Save to library: added, then selected; the saved skin outranks the account's current one.
    await cards.nth(1).getByRole("button", { name: "Save to library" }).click();
    await page.getByText("Saved to your skin library.").first().waitFor();
    assert.deepEqual(calls.filter((c) => c === "add_skin_from_url" || c === "select_saved_skin"), ["add_skin_from_url", "select_saved_skin"]);
    await previewWears(page, "green");
    await screenshot(page, "skins-microsoft-saved");

    // Deleting it resets the account's skin: with no current skin either, Steve.
    account.currentSkin = null;
    await page.getByRole("tab", { name: "My Skins" }).click();
    await page.getByTestId("skin-card").first().getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByTestId("skins-summary").getByText("0 saved · Microsoft account").waitFor();
    await previewWears(page, "blue");
    assert.deepEqual(calls.filter((c) => c === "delete_saved_skin" || c === "clear_active_skin"), ["delete_saved_skin", "clear_active_skin"]);
    assert.deepEqual(
      services.requests.filter((r) => r.path.startsWith("/minecraft/profile/skins")).map((r) => `${r.method} ${r.path}`),
      ["POST /minecraft/profile/skins", "DELETE /minecraft/profile/skins/active"],
      "the saved skin went onto the account, and the deletion reset it",
    );
    await screenshot(page, "skins-microsoft-steve");

    // The current skin cannot be read: Steve again, and no error shown.
    account.currentSkin = `${TEXTURES}/current-red`;
    account.sessionFails = true;
    const sessionAsks = () => services.requests.filter((r) => r.path.startsWith("/session/")).length;
    const asked = sessionAsks();
    await page.reload();
    await page.getByTestId("skins-summary").getByText("0 saved · Microsoft account").waitFor();
    await waitUntil(() => sessionAsks() >= asked + 2, "the current skin to be asked for, and once more");
    await previewWears(page, "blue");
    assert.equal(await page.locator('[role=status][data-variant="error"]').count(), 0);
    await page.close();
  });
});

describe("skins page on a first start without the player-head service", () => {
  let temp;
  let devhost;
  let browser;
  let profileId;

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-skins-standin-e2e-"));
    // Every outside service, the player-head one too, at a closed loopback port; no MineSkin key.
    devhost = await startDevhost(join(temp, "home"), await endpointsWith({}));
    profileId = (await devhost.invoke("login_offline", { username: "Newcomer" })).profile.id;
    browser = await launchBrowser(join(temp, "profile"), devhost.origin);
  });

  after(async () => {
    await browser?.context.close();
    await devhost?.stop();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("shows both default tiles and the preview in the site's stand-in skins", async () => {
    const { page, errors } = await openPage(browser.context, devhost, "/skin/");
    await page.getByRole("heading", { name: "Skins", exact: true }).waitFor();
    // The front view of a stand-in: every base-layer texel opaque, the overlay layer empty.
    const cases = [
      { name: "Steve", width: 16, opaque: 8 * 8 + 8 * 12 + 2 * 4 * 12 + 2 * 4 * 12 },
      { name: "Alex", width: 14, opaque: 8 * 8 + 8 * 12 + 2 * 3 * 12 + 2 * 4 * 12 },
    ];
    const drawn = [];
    for (const c of cases) {
      const canvas = page.getByRole("button", { name: c.name, exact: true }).getByTestId("skin-body-icon");
      let read;
      await waitUntil(async () => (read = await bodyPixels(canvas)).opaque > 0, `the ${c.name} tile to be drawn`);
      assert.equal(read.width, c.width, `${c.name}: the model's arm width`);
      assert.equal(read.opaque, c.opaque, `${c.name}: opaque texels`);
      drawn.push(read.data.join());
    }
    assert.notEqual(drawn[0], drawn[1], "two different stand-ins");
    // The preview wears the classic stand-in: its crimson hoodie.
    await previewWears(page, "red");
    await screenshot(page, "skins-stand-ins");
    assert.deepEqual(errors, []);
    assert.deepEqual(browser.offsite, []);
    await page.close();
  });

  it("says the upload isn't set up without a MineSkin key, and offers no Retry that cannot help", async () => {
    const added = await devhost.invoke("add_saved_skin_bytes", { profileId, bytes: [...codedSkin(64, 64)], variant: "classic" });
    await devhost.invoke("select_saved_skin", { profileId, skinId: added.id });
    const { page } = await openPage(browser.context, devhost, "/skin/");
    const handoff = page.getByTestId("mineskin-handoff");
    await handoff.getByText("Uploading to MineSkin isn't set up in this build of the launcher.").waitFor();
    await handoff.scrollIntoViewIfNeeded();
    await screenshot(page, "skins-mineskin-not-set-up");
    assert.equal(await handoff.getByRole("button", { name: "Retry" }).count(), 0);
    await page.close();
  });
});
