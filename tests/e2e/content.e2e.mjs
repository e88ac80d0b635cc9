// The content pages in a real browser: headless Chromium against tolvar-devhost on a temporary home, with
// Modrinth (and the connectivity check) answered by a loopback fake that serves projects, version lists, real
// jar and pack files from tests/fixtures, hash lookups and a collection. Pictures at https addresses are
// answered from the fixtures by the browser's interception; nothing leaves 127.0.0.1.
// Environment: TOLVAR_DEVHOST, TOLVAR_WEB_DIR, TOLVAR_CHROMIUM (see support/harness.mjs).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  endpointsWith,
  fixturesDir,
  json,
  launchBrowser,
  openPage,
  screenshot,
  startDevhost,
  startFake,
} from "./support/harness.mjs";
import { zipOf } from "./support/instance_fakes.mjs";
import { localModRecords } from "./support/mod_records.mjs";

const FIXTURES = join(fixturesDir, "content");
const ICON = "https://cdn.modrinth.test/icon.png";
const fixture = (name) => readFileSync(join(FIXTURES, name));
const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");
const sha512 = (bytes) => createHash("sha512").update(bytes).digest("hex");

const HOSTILE = `# Hostile page

<script>window.__pwned = "script"</script>
<img src="${ICON}" onload="window.__pwned = 'onload'" onerror="window.__pwned = 'onerror'">
<div id="cover" style="position:fixed;inset:0;background:red">styled</div>
<style>body { display: none }</style>
<form action="https://evil.test/"><input name="q"><button>Send</button><textarea></textarea><select><option>x</option></select></form>

[bad link](javascript:window.__pwned='link') [jump link](#bottom) [web link](https://example.org/page)
[relative link](docs/readme.md) [mail link](mailto:someone@example.org)

${Array.from({ length: 60 }, (_, i) => `Paragraph ${i} of a long description.`).join("\n\n")}

<a id="bottom"></a>The bottom of the description.
`;

// Payload shapes of the sanitiser's own test suite that reach for data: addresses, outside media and pictures
// the document policy refuses, plus the classic script shapes; none may leave a data: address or make the
// page break its policy.
const PAYLOADS = [
  `<img src=x onerror=alert(1)//>`,
  `<svg><g/onload=alert(2)//<p>`,
  `<p>abc<iframe//src=jAva&Tab;script:alert(3)>def</p>`,
  `<math><mi//xlink:href="data:x,<script>alert(4)</script>">`,
  `<img src="data:image/png;base64,iVBORw0KGgo=">`,
  `<img src=" data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'/>">`,
  `<img srcset="data:image/png;base64,iVBORw0KGgo= 1x">`,
  `<audio src="data:audio/wav;base64,UklGRg=="></audio>`,
  `<video src="data:video/webm;base64,GkXfow==" poster="data:image/png;base64,iVBORw0KGgo="></video>`,
  `<video><source src="data:video/mp4;base64,AAAAIGZ0eXA="></video>`,
  `<audio><track src="data:text/vtt,WEBVTT"></audio>`,
  `<svg><image xlink:href="data:image/svg+xml;base64,PHN2Zy8+"></image></svg>`,
  `<svg><image href="data:image/png;base64,iVBORw0KGgo="/></svg>`,
  `<svg><filter id="f"><feImage href="data:image/png;base64,iVBORw0KGgo="/></filter></svg>`,
  `<picture><source srcset="data:image/png;base64,iVBORw0KGgo="><img alt="pic"></picture>`,
  `<video src="https://media.test/clip.webm"></video>`,
  `<audio src="http://media.test/clip.ogg"></audio>`,
  `<img src="http://pictures.test/x.png">`,
  `<table background="http://pictures.test/bg.png"><tr><td>cell</td></tr></table>`,
  `<object data="data:text/html;base64,PHNjcmlwdD5hbGVydCg1KTwvc2NyaXB0Pg=="></object>`,
  `<embed src="data:text/html,<script>alert(6)</script>">`,
  `<iframe src="data:text/html,<script>alert(7)</script>"></iframe>`,
  `<link rel="stylesheet" href="data:text/css,body{display:none}">`,
  `<div style="background:url(data:image/png;base64,iVBORw0KGgo=)">styled</div>`,
  `<a href="data:text/html,<script>alert(8)</script>">data link</a>`,
  `<svg><a xlink:href="javascript:alert(9)"><text x="20" y="20">svg link</text></a></svg>`,
  `<base href="https://evil.test/"><meta http-equiv="refresh" content="0;url=https://evil.test/">`,
  `<input type="image" src="data:image/png;base64,iVBORw0KGgo=">`,
];
const PAYLOAD_PAGE = `# Payloads\n\n${PAYLOADS.join("\n\n")}\n\nThe end of the payloads.\n`;

// The fake catalogue: projects (search hits and project records), versions with their files.
function catalogue(origin) {
  const projects = new Map();
  const versions = new Map();
  const files = new Map();
  const project = (id, title, type, extra = {}) =>
    projects.set(id, {
      id,
      slug: id,
      project_type: type,
      title,
      description: `${title} summary`,
      body: extra.body ?? "",
      icon_url: ICON,
      downloads: extra.downloads ?? 1234,
      followers: 7,
      categories: extra.loaders ?? ["fabric"],
      loaders: extra.loaders ?? ["fabric"],
      game_versions: extra.game_versions ?? ["1.20.1"],
      license: { id: "MIT", name: "MIT License" },
      gallery: (extra.gallery ?? []).map((url) => ({ url, featured: false })),
      source_url: extra.source_url ?? null,
      published: "2024-01-01T00:00:00Z",
      updated: "2024-06-01T00:00:00Z",
      team: "team",
      author: extra.author ?? "Tester",
    });
  // `extra.served`: other bytes than the ones the hashes describe.
  const version = (id, projectId, date, file, bytes, extra = {}) => {
    files.set(`/files/${id}/${file}`, extra.served ?? bytes);
    versions.set(id, {
      id,
      project_id: projectId,
      name: `${projectId} ${id}`,
      version_number: extra.version_number ?? id,
      changelog: extra.changelog ?? null,
      dependencies: extra.dependencies ?? [],
      game_versions: extra.game_versions ?? ["1.20.1"],
      version_type: extra.version_type ?? "release",
      loaders: extra.loaders ?? ["fabric"],
      downloads: 0,
      date_published: date,
      files: [
        {
          hashes: { sha1: sha1(bytes), sha512: sha512(bytes) },
          url: `${origin}/files/${id}/${file}`,
          filename: file,
          primary: true,
          size: bytes.length,
        },
      ],
    });
  };
  const dep = (project_id, dependency_type) => ({ project_id, version_id: null, file_name: null, dependency_type });

  project("sodium", "Sodium", "mod", { downloads: 5_400_000 });
  // Equal dates keep the answered order; the undated version (Modrinth always sends the key: empty) comes last.
  version("s-old", "sodium", "2024-01-01T00:00:00Z", "sodium-old.jar", Buffer.from("old sodium"), {
    version_number: "0.5.0",
  });
  version("s-new", "sodium", "2024-06-01T00:00:00Z", "sodium-0.5.8.jar", fixture("sodium-0.5.8.jar"), {
    version_number: "0.5.8",
    dependencies: [dep("fapi", "required"), dep("optifine", "incompatible"), dep("modmenu", "optional")],
  });
  version("s-tie", "sodium", "2024-06-01T00:00:00Z", "sodium-tie.jar", Buffer.from("tie"), { version_number: "0.5.8-tie" });
  version("s-none", "sodium", "", "sodium-none.jar", Buffer.from("none"), { version_number: "0.0.0" });
  project("fapi", "Fabric API", "mod");
  version("f1", "fapi", "2024-05-01T00:00:00Z", "fabric-api-0.92.0.jar", fixture("fabric-api-0.92.0.jar"), {
    version_number: "0.92.0",
  });
  project("optifine", "OptiFine", "mod");
  // Declares itself incompatible with Sodium, which the instance will have.
  project("rival", "Rival", "mod");
  version("r1", "rival", "2024-02-01T00:00:00Z", "rival.jar", Buffer.from("rival jar"), {
    dependencies: [dep("sodium", "incompatible")],
  });
  project("modmenu", "Mod Menu", "mod");
  project("tweaks", "Tweaks", "datapack", { loaders: ["datapack"] });
  version("t1", "tweaks", "2024-02-01T00:00:00Z", "tweaks-datapack.zip", fixture("tweaks-datapack.zip"), {
    loaders: ["datapack"],
  });
  project("starter", "Starter Pack", "modpack");
  version("sp1", "starter", "2024-02-01T00:00:00Z", "starter-pack-1.0.mrpack", fixture("starter-pack-1.0.mrpack"), {
    version_number: "1.0",
  });
  // A mod and a modpack whose file fails its digest: the pack's listed jar is served with other bytes.
  project("corrupt", "Corrupt Mod", "mod");
  version("c1", "corrupt", "2024-02-01T00:00:00Z", "corrupt.jar", Buffer.from("corrupt jar"), {
    served: Buffer.from("other bytes"),
  });
  project("brokenpack", "Broken Pack", "modpack");
  const packJar = Buffer.from("the pack's jar");
  files.set("/files/broken-pack/broken.jar", Buffer.from("not the pack's jar"));
  const brokenIndex = {
    formatVersion: 1,
    game: "minecraft",
    versionId: "2.0",
    name: "Broken Pack",
    files: [
      {
        path: "mods/broken.jar",
        hashes: { sha1: sha1(packJar), sha512: sha512(packJar) },
        env: { client: "required", server: "required" },
        downloads: [`${origin}/files/broken-pack/broken.jar`],
        fileSize: packJar.length,
      },
    ],
    dependencies: { minecraft: "1.20.1", "fabric-loader": "0.15.11" },
  };
  version("bp1", "brokenpack", "2024-02-01T00:00:00Z", "broken-pack-2.0.mrpack", zipOf({ "modrinth.index.json": JSON.stringify(brokenIndex) }), {
    version_number: "2.0",
  });
  for (const p of ["a", "b", "c"]) {
    project(`pack-${p}`, `Pack ${p.toUpperCase()}`, "resourcepack", { loaders: ["minecraft"] });
    version(`pk-${p}`, `pack-${p}`, "2024-01-01T00:00:00Z", `pack-${p}.zip`, fixture(`pack-${p}.zip`), {
      loaders: ["minecraft"],
    });
  }
  project("known", "Known Mod", "mod");
  version("k1", "known", "2024-01-01T00:00:00Z", "known-1.0.jar", fixture("known-1.0.jar"), {
    version_number: "1.0",
    changelog: "First release.",
  });
  version("k2", "known", "2024-05-01T00:00:00Z", "known-2.0.jar", Buffer.from("known 2.0 jar"), {
    version_number: "2.0",
    version_type: "beta",
    changelog: "  **Not bold** <b>tags</b>\n    * kept indent\n",
  });
  project("dropped", "Dropped Mod", "mod");
  version("d1", "dropped", "2024-01-01T00:00:00Z", "dropped-2.1.jar", fixture("dropped-2.1.jar"));
  project("lithium", "Lithium", "mod");
  version("l1", "lithium", "2024-01-01T00:00:00Z", "lithium.jar", Buffer.from("lithium jar"));
  project("oldmod", "Old Mod", "mod");
  version("o1", "oldmod", "2022-01-01T00:00:00Z", "old.jar", Buffer.from("old jar"), { game_versions: ["1.19.2"] });
  project("hostile", "Hostile Mod", "mod", {
    body: HOSTILE,
    author: "",
    source_url: "https://modrinth.test/mod/hostile",
    game_versions: ["1.20.1", "1.20", "1.19.4", "1.19.3", "1.19.2", "1.19.1", "1.19", "1.18.2", "1.18.1", "1.18"],
    gallery: [ICON],
  });
  project("payloads", "Payload Mod", "mod", { body: PAYLOAD_PAGE });
  return { projects, versions, files };
}

const hitOf = (p) => ({
  project_id: p.id,
  project_type: p.project_type,
  slug: p.slug,
  title: p.title,
  description: p.description,
  author: p.author,
  icon_url: p.icon_url,
  downloads: p.downloads,
  follows: p.followers,
  categories: p.categories,
  versions: p.game_versions,
  display_categories: p.loaders,
  license: "MIT",
  date_created: p.published,
  date_modified: p.updated,
});

// The search requests the fake received: query text, facets and paging.
const searches = (fake) =>
  fake.requests
    .filter((r) => r.path === "/v2/search")
    .map((r) => ({
      query: r.url.searchParams.get("query"),
      facets: JSON.parse(r.url.searchParams.get("facets")).map((g) => g[0]),
      offset: Number(r.url.searchParams.get("offset")),
      limit: Number(r.url.searchParams.get("limit")),
      at: r.at,
    }));

// Waits until the fake's latest search carries `facets`, then checks it.
async function lastSearchHas(fake, facets) {
  for (let i = 0; i < 100 && JSON.stringify(searches(fake).at(-1)?.facets) !== JSON.stringify(facets); i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(searches(fake).at(-1).facets, facets);
}

describe("content pages", () => {
  let temp;
  let fake;
  let data;
  let devhost;
  let context;
  let offsite;
  let instance;
  let page;
  let errors;

  const game = (...parts) => join(instance.game_dir, ...parts);
  const records = () => JSON.parse(readFileSync(game("tolvar_mods.json"), "utf8"));
  const toast = (text) => page.locator("body").getByText(text, { exact: true }).first();
  const goto = async (path) => {
    await page.evaluate((p) => window.next.router.push(p), path);
    await page.waitForURL((url) => url.pathname + url.search === path || url.pathname === path);
  };

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-content-"));
    fake = await startFake((req, res, body, url) => {
      const path = url.pathname;
      if (path === "/generate_204") return res.writeHead(204).end();
      if (path === "/v2/tag/category") return json(res, []);
      if (path === "/v2/search") {
        const facets = JSON.parse(url.searchParams.get("facets") ?? "[]").map((g) => g[0]);
        const type = facets.find((f) => f.startsWith("project_type:"))?.slice("project_type:".length);
        const text = url.searchParams.get("query") ?? "";
        const offset = Number(url.searchParams.get("offset"));
        const limit = Number(url.searchParams.get("limit"));
        let hits;
        if (text === "many") {
          hits = Array.from({ length: 45 }, (_, i) => ({
            ...hitOf(data.projects.get("sodium")),
            project_id: `many-${i}`,
            slug: `many-${i}`,
            title: `Many ${i}`,
          }));
        } else {
          hits = [...data.projects.values()]
            .filter((p) => p.project_type === type && p.title.toLowerCase().includes(text.toLowerCase()))
            .map(hitOf);
        }
        return json(res, { hits: hits.slice(offset, offset + limit), offset, limit, total_hits: hits.length });
      }
      let m;
      if ((m = /^\/v2\/project\/([^/]+)\/version$/.exec(path))) {
        return json(res, [...data.versions.values()].filter((v) => v.project_id === m[1]));
      }
      if ((m = /^\/v2\/project\/([^/]+)$/.exec(path))) {
        const p = data.projects.get(decodeURIComponent(m[1]));
        return p ? json(res, p) : json(res, { error: "not_found" }, 404);
      }
      if ((m = /^\/v2\/version\/([^/]+)$/.exec(path))) {
        const v = data.versions.get(decodeURIComponent(m[1]));
        return v ? json(res, v) : json(res, { error: "not_found" }, 404);
      }
      if (path === "/v2/projects") {
        const ids = JSON.parse(url.searchParams.get("ids"));
        return json(res, ids.map((id) => data.projects.get(id)).filter(Boolean));
      }
      if (path === "/v2/version_files" && req.method === "POST") {
        const { hashes } = JSON.parse(body.toString("utf8"));
        const out = {};
        for (const v of data.versions.values()) {
          for (const f of v.files) if (hashes.includes(f.hashes.sha1)) out[f.hashes.sha1] = v;
        }
        return json(res, out);
      }
      if (path === "/v3/collection/coll1") {
        return json(res, {
          id: "coll1",
          name: "Friends' Picks",
          description: "A few",
          icon_url: null,
          projects: ["lithium", "oldmod"],
        });
      }
      if (data.files.has(path)) return res.writeHead(200).end(data.files.get(path));
      return json(res, { error: "not_found" }, 404);
    });
    data = catalogue(fake.url);
    const endpoints = await endpointsWith({
      modrinth: fake.url,
      modrinth_cdn: fake.url,
      connectivity_check: fake.url,
    });
    devhost = await startDevhost(join(temp, "home"), endpoints);
    await devhost.invoke("login_offline", { username: "Steve" });
    assert.equal((await devhost.invoke("force_network_check")).state, "online");
    instance = await devhost.invoke("create_instance", {
      request: {
        name: "Content",
        minecraft_version: "1.20.1",
        loader: "fabric",
        loader_version: "0.15.11",
        java_path: null,
        existing_game_dir: null,
      },
    });
    const png = fixture("icon.png");
    const browser = await launchBrowser(join(temp, "profile"), devhost.origin, (url) =>
      url.startsWith("https://cdn.modrinth.test/") ? { status: 200, contentType: "image/png", body: png } : undefined,
    );
    context = browser.context;
    offsite = browser.offsite;
    // The shell opener of a browser tab is window.open: record it instead of opening a tab.
    await context.addInitScript(() => {
      window.__opened = [];
      window.open = (url) => {
        window.__opened.push(String(url));
        return null;
      };
    });
    ({ page, errors } = await openPage(context, devhost, "/mods/"));
    await page.getByText("Content", { exact: true }).first().waitFor();
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    await fake?.close();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("pages a 45-hit search in three requests and sends a quickly typed word once", async () => {
    await page.locator('[data-testid="project-card"]').first().waitFor();
    const before = fake.requests.length;
    await page.getByLabel("Search", { exact: true }).pressSequentially("many", { delay: 60 });
    await page.getByRole("link", { name: "Many 0", exact: true }).waitFor();
    await page.getByTestId("result-count").getByText("45 results").waitFor();
    for (let i = 0; i < 20 && (await page.getByTestId("project-card").count()) < 45; i++) {
      await page.getByTestId("project-card").last().scrollIntoViewIfNeeded();
      await page.waitForTimeout(150);
    }
    assert.equal(await page.getByTestId("project-card").count(), 45);
    await page.waitForTimeout(600);
    // The empty text may still be searched again once the selected instance has loaded; typed text goes out
    // whole, once, and then page by page.
    const sent = searches({ requests: fake.requests.slice(before) }).filter((s) => s.query !== "");
    assert.deepEqual(
      sent.map((s) => [s.query, s.offset, s.limit]),
      [
        ["many", 0, 20],
        ["many", 20, 20],
        ["many", 40, 20],
      ],
    );
    await screenshot(page, "content-browser-paged");
    await page.getByRole("button", { name: "Clear search" }).click();
    await page.getByRole("link", { name: "Sodium", exact: true }).waitFor();
  });

  it("searches the Mods tab with the instance's loader and version, and Shaders resets loader and chips", async () => {
    await page.getByRole("button", { name: "Forge", exact: true }).click();
    await page.getByRole("button", { name: "World Generation" }).click();
    assert.equal(await page.getByRole("button", { name: "World Generation" }).getAttribute("aria-pressed"), "true");
    await lastSearchHas(fake, ["project_type:mod", "categories:fabric", "versions:1.20.1", "categories:worldgen"]);

    await page.getByRole("button", { name: "Shaders" }).click();
    const loaders = page.getByRole("group", { name: "Loader" }).getByRole("button");
    assert.deepEqual(await loaders.allTextContents(), ["All", "Iris", "Optifine", "Canvas"]);
    assert.equal(await page.getByRole("button", { name: "All", exact: true }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByPlaceholder("Search shaders...").count(), 1);
    await page.getByRole("button", { name: "Low End" }).click();
    await lastSearchHas(fake, ["project_type:shader", "categories:potato"]);
    await page.getByRole("button", { name: "Iris", exact: true }).click();
    await lastSearchHas(fake, ["project_type:shader", "categories:iris", "categories:potato"]);
    await page.getByRole("button", { name: "Mods", exact: true }).click();
    await page.getByRole("link", { name: "Sodium", exact: true }).waitFor();
  });

  it("sends the first search of a fresh page with the instance's facets while its get_instance is unanswered", async () => {
    const fresh = await context.newPage();
    const before = searches(fake).length;
    let heldWhenSearched = null;
    // get_instance answers only once a search has reached the fake (or after 5 s).
    await fresh.route("**/__tolvar/invoke**", async (route) => {
      if (route.request().postDataJSON()?.cmd !== "get_instance") return route.continue();
      for (let i = 0; i < 100 && searches(fake).length === before; i++) await new Promise((r) => setTimeout(r, 50));
      heldWhenSearched ??= searches(fake).length > before;
      return route.continue();
    });
    try {
      await fresh.goto(`${devhost.origin}/mods/?token=${devhost.token}`);
      await fresh.getByRole("link", { name: "Sodium", exact: true }).waitFor();
      assert.equal(heldWhenSearched, true, "the search waited for get_instance");
      const first = searches(fake)[before];
      assert.deepEqual(first.facets, ["project_type:mod", "categories:fabric", "versions:1.20.1"]);
      await fresh.waitForTimeout(500);
      assert.equal(searches(fake).length, before + 1, "the instance's answer searched again");
    } finally {
      await fresh.close();
    }
  });

  it("the sidebar link sends the first search as it is pressed, before the page renders, and only once", async () => {
    const fresh = await context.newPage();
    const sent = [];
    await fresh.route("**/__tolvar/invoke**", (route) => {
      sent.push(route.request().postDataJSON()?.cmd);
      return route.continue();
    });
    try {
      await fresh.goto(`${devhost.origin}/?token=${devhost.token}`);
      await fresh.getByText("Content", { exact: true }).first().waitFor();
      // The home page's own start (what's new, server pings, settings) goes quiet before the press.
      for (let quiet = 0, seen = -1; quiet < 10 && seen !== sent.length; quiet++) {
        seen = sent.length;
        await fresh.waitForTimeout(500);
      }
      const before = searches(fake).length;
      const from = sent.length;
      await fresh.getByRole("link", { name: "Explore mods", exact: true }).click();
      await fresh.getByRole("link", { name: "Sodium", exact: true }).waitFor();
      await fresh.waitForTimeout(500);
      // On a loaded machine the home page's start (server pings, what's new, settings) can still trail the
      // press; nothing of the content page's own goes before the search.
      const homeStart = new Set(["ping_server_address", "get_release_notes", "get_settings"]);
      const after = sent.slice(from);
      assert.equal(after.find((c) => !homeStart.has(c)), "search_mods", `commands after the press: ${after.join(", ")}`);
      assert.equal(after.filter((c) => c === "search_mods").length, 1);
      assert.equal(searches(fake).length, before + 1);
      assert.deepEqual(searches(fake)[before].facets, ["project_type:mod", "categories:fabric", "versions:1.20.1"]);
    } finally {
      await fresh.close();
    }
  });

  it("labels its controls: cards are links named by the project with a separate action, toggles are pressed", async () => {
    const card = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Sodium", exact: true }) });
    assert.equal(await card.getByRole("link").getAttribute("href"), "/mods/details/?id=sodium&source=modrinth");
    // The downloads figure counts up to the project's own.
    await card.getByText("5.4M", { exact: true }).waitFor();
    // The action is reached by the keyboard after its card's link.
    await card.getByRole("link").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Install");
    for (const group of ["Project type", "Loader", "Categories"]) {
      for (const button of await page.getByRole("group", { name: group }).getByRole("button").all()) {
        assert.match(String(await button.getAttribute("aria-pressed")), /^(true|false)$/, group);
      }
    }
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("main button, main a, main input, main select")]
        .filter((el) => {
          const labelled = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent?.trim();
          const labels = "labels" in el && el.labels ? el.labels.length : 0;
          return !labelled && labels === 0 && el.getAttribute("aria-hidden") !== "true";
        })
        .map((el) => el.outerHTML.slice(0, 120)),
    );
    assert.deepEqual(unnamed, []);
  });

  it("installs a mod with its required dependency; a conflict with an absent mod only warns", async () => {
    const card = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Sodium", exact: true }) });
    await card.getByRole("button", { name: "Install" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Required dependencies").waitFor();
    // Newest date first; of two equal dates the first answered.
    await dialog.getByText("0.5.8", { exact: true }).waitFor();
    await dialog.getByText("Fabric API").waitFor();
    await dialog.getByText("will be installed").waitFor();
    await dialog.getByText("Conflicts with: OptiFine").waitFor();
    assert.equal(await dialog.getByText("Mod Menu").count(), 0, "optional dependencies are not listed");
    await screenshot(page, "content-install-dialog");
    await dialog.getByRole("button", { name: "Install" }).click();
    await toast("Installed Sodium.").waitFor();
    await card.getByRole("button", { name: "Installed" }).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(readFileSync(game("mods", "sodium-0.5.8.jar")), fixture("sodium-0.5.8.jar"));
    assert.deepEqual(readFileSync(game("mods", "fabric-api-0.92.0.jar")), fixture("fabric-api-0.92.0.jar"));
    assert.deepEqual(
      records().map((r) => [r.project_id, r.version_id]).sort(),
      [
        ["fapi", "f1"],
        ["sodium", "s-new"],
      ],
    );

    // A conflict with a mod the instance has blocks the install.
    const rival = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Rival", exact: true }) });
    await rival.getByRole("button", { name: "Install" }).click();
    await dialog.getByText("Conflicts with: Sodium").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Install" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await dialog.count(), 0);
  });

  it("installs a datapack into the chosen world's datapacks folder", async () => {
    mkdirSync(game("saves", "survival-1"), { recursive: true });
    copyFileSync(join(fixturesDir, "worlds", "full.dat"), game("saves", "survival-1", "level.dat"));
    const worlds = await devhost.invoke("list_worlds", { instanceId: instance.id });
    assert.equal(worlds.length, 1);
    await page.getByRole("button", { name: "Datapacks" }).click();
    const card = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Tweaks", exact: true }) });
    assert.equal(await card.getByRole("link").getAttribute("href"), "/mods/details/?id=tweaks&source=modrinth&type=datapack");
    await card.getByRole("button", { name: "Install" }).click();
    const dialog = page.getByRole("dialog");
    const world = dialog.getByLabel("World");
    await world.waitFor();
    const install = dialog.getByRole("button", { name: "Install" });
    assert.equal(await install.isDisabled(), true, "a datapack needs a world");
    assert.deepEqual(await world.locator("option").allTextContents(), ["Select a world...", worlds[0].display_name]);
    await world.selectOption("survival-1");
    await screenshot(page, "content-datapack-world");
    await install.click();
    await toast("Installed Tweaks.").waitFor();
    assert.deepEqual(
      readFileSync(game("saves", "survival-1", "datapacks", "tweaks-datapack.zip")),
      fixture("tweaks-datapack.zip"),
    );
    assert.equal(records().find((r) => r.project_id === "tweaks").world, "survival-1");
    await card.getByRole("button", { name: "Installed" }).waitFor();
  });

  it("creates and selects an instance from a modpack", async () => {
    await page.getByRole("button", { name: "Modpacks" }).click();
    const card = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Starter Pack", exact: true }) });
    await card.getByRole("button", { name: "Create instance" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("Pack version").waitFor();
    assert.deepEqual(await dialog.getByLabel("Pack version").locator("option").allTextContents(), ["1.0 — 1.20.1 (fabric)"]);
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await toast('Created "Starter Pack" from Starter Pack.').waitFor();
    const header = page.getByTestId("instance-header");
    await header.getByText("Starter Pack", { exact: true }).waitFor();
    const list = await devhost.invoke("list_instances");
    const created = list.find((i) => i.name === "Starter Pack");
    assert.ok(created, JSON.stringify(list.map((i) => i.name)));
    assert.equal(await page.evaluate(() => localStorage.getItem("tolvar:selectedInstanceId")), created.id);
    assert.equal(readFileSync(join(created.game_dir, "config", "starter.txt"), "utf8"), "welcome\n");
    // A pack is installed on the instance made from it, and only there.
    await card.getByRole("button", { name: "Installed" }).waitFor();
    assert.equal(await card.getByRole("button", { name: "Installed" }).isDisabled(), true);
    await screenshot(page, "content-modpack-created");
    // Back to the first instance through the switcher.
    await header.getByRole("button", { name: "Switch instance" }).click();
    await page.getByRole("menuitem", { name: /^Content/ }).click();
    await header.getByText("Content", { exact: true }).waitFor();
    await card.getByRole("button", { name: "Create instance" }).waitFor();
    await page.getByRole("button", { name: "Mods", exact: true }).click();
  });

  it("a failed install shows its error inside the dialog, which stays open; a failed pack names the instance it kept", async () => {
    const dialog = page.getByRole("dialog");
    const pageAlerts = () => page.locator("main").getByRole("alert").count();

    // A mod whose file fails its digest: nothing is added.
    await page.getByLabel("Search", { exact: true }).fill("Corrupt");
    const mod = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Corrupt Mod", exact: true }) });
    await mod.getByRole("button", { name: "Install" }).click();
    await dialog.getByRole("button", { name: "Install" }).click();
    await dialog.getByRole("alert").getByText("Download verification failed.", { exact: true }).waitFor({ timeout: 30000 });
    assert.equal(await dialog.getByRole("button", { name: "Install" }).isEnabled(), true, "a retry is offered");
    assert.equal(await pageAlerts(), 0, "nothing is drawn behind the dialog");
    assert.equal(existsSync(game("mods", "corrupt.jar")), false);
    assert.equal(records().some((r) => r.project_id === "corrupt"), false);
    await screenshot(page, "content-install-failed");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal(await pageAlerts(), 0, "the closed dialog takes its error along");
    await page.getByRole("button", { name: "Clear search" }).click();

    // A pack whose listed file fails its digest: the instance it made stays, and the message says so.
    await page.getByRole("button", { name: "Modpacks" }).click();
    const pack = page.getByTestId("project-card").filter({ has: page.getByRole("link", { name: "Broken Pack", exact: true }) });
    await pack.getByRole("button", { name: "Create instance" }).click();
    await dialog.getByLabel("Pack version").waitFor();
    await dialog.getByRole("button", { name: "Create instance" }).click();
    const alert = dialog.getByRole("alert");
    await alert.waitFor({ timeout: 30000 });
    assert.equal(
      await alert.textContent(),
      'Download verification failed. The instance "Broken Pack" was kept with what was installed before the failure; trying again creates a second one.',
    );
    assert.equal(await dialog.getByRole("button", { name: "Create instance" }).isEnabled(), true);
    assert.equal(await pageAlerts(), 0);
    const kept = (await devhost.invoke("list_instances")).filter((i) => i.modpack_project_id === "brokenpack");
    assert.equal(kept.length, 1);
    assert.equal(kept[0].name, "Broken Pack");
    assert.equal(existsSync(join(kept[0].game_dir, "mods", "broken.jar")), false, "nothing past the failed file is placed");
    await screenshot(page, "content-modpack-failed");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await pageAlerts(), 0);
    await devhost.invoke("delete_instance", { id: kept[0].id, deleteFiles: true });
    await page.getByRole("button", { name: "Mods", exact: true }).click();
  });

  it("project page: no id asks nothing, and a hostile description stays inert", async () => {
    const calls = [];
    page.on("request", (r) => {
      if (r.url().includes("/__tolvar/invoke")) calls.push(JSON.parse(r.postData() ?? "{}").cmd);
    });
    await goto("/mods/details/");
    await page.getByText("This mod could not be found.").waitFor();
    await page.waitForTimeout(300);
    assert.ok(!calls.includes("get_mod_project"), calls.join(","));

    await goto("/mods/details/?id=hostile&source=modrinth");
    await page.getByRole("heading", { name: "Hostile Mod" }).waitFor();
    await page.getByText("by unknown").waitFor();
    await page.getByText("1.20.1, 1.20, 1.19.4, 1.19.3, 1.19.2, 1.19.1", { exact: true }).waitFor();
    await page.getByText("The bottom of the description.").waitFor();
    const inert = await page.evaluate(() => {
      const view = document.querySelector(".markdown-body");
      return {
        pwned: window.__pwned ?? null,
        tags: [...view.querySelectorAll("script, style, form, input, button, textarea, select, option")].map((e) => e.tagName),
        handlers: [...view.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith("on") || n === "style"),
        badHref: view.querySelector("a[href^='javascript']") !== null,
        visible: getComputedStyle(document.body).display,
      };
    });
    assert.deepEqual(inert, { pwned: null, tags: [], handlers: [], badHref: false, visible: "block" });
    await screenshot(page, "content-project-hostile");

    const url = page.url();
    const main = page.locator("main");
    await page.getByRole("link", { name: "jump link" }).click();
    await page.waitForFunction(() => document.querySelector("main").scrollTop > 500);
    assert.ok((await main.evaluate((m) => m.scrollTop)) > 500);
    await page.getByText("bad link").click();
    // Relative and script addresses lose their href in cleaning: plain text that does nothing.
    assert.equal(await page.getByText("relative link").getAttribute("href"), null);
    await page.getByText("relative link").click();
    await page.getByRole("link", { name: "web link" }).click();
    await page.getByRole("link", { name: "mail link" }).click();
    await page.getByRole("link", { name: "View on Modrinth" }).click();
    await page.waitForTimeout(200);
    assert.equal(page.url().split("#")[0], url.split("#")[0]);
    assert.deepEqual(await page.evaluate(() => window.__opened), [
      "https://example.org/page",
      "mailto:someone@example.org",
      "https://modrinth.test/mod/hostile",
    ]);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  });

  it("project page: an unknown id offers the way back", async () => {
    await goto("/mods/details/?id=nothing-here&source=modrinth");
    await page.getByText("This Modrinth resource could not be found.").waitFor();
    await page.getByRole("link", { name: "Back to mods" }).click();
    await page.waitForURL((url) => url.pathname === "/mods/");
  });

  it("project page: no description keeps a data: address or breaks the document policy", async () => {
    const alerts = [];
    const onDialog = (d) => {
      alerts.push(d.message());
      void d.dismiss();
    };
    page.on("dialog", onDialog);
    try {
      await page.evaluate(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) =>
          window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
        );
      });
      await goto("/mods/details/?id=payloads&source=modrinth");
      await page.getByRole("heading", { name: "Payload Mod" }).waitFor();
      await page.getByText("The end of the payloads.").waitFor();
      await page.waitForTimeout(500);
      const seen = await page.evaluate(() => {
        const view = document.querySelector(".markdown-body");
        const addresses = [...view.querySelectorAll("*")].flatMap((e) =>
          [...e.attributes]
            .filter((a) => ["src", "srcset", "href", "xlink:href", "poster", "background", "data"].includes(a.name))
            .map((a) => `${e.tagName.toLowerCase()} ${a.name}=${a.value}`),
        );
        return {
          addresses,
          violations: window.__violations,
          pwned: window.__pwned ?? null,
        };
      });
      assert.deepEqual(seen.addresses.filter((a) => /=\s*data:/i.test(a)), []);
      assert.deepEqual(seen.addresses.filter((a) => /^(img|image|feimage|table|video|audio|source|track) /.test(a)), []);
      assert.deepEqual(seen.violations, []);
      assert.equal(seen.pwned, null);
      assert.deepEqual(alerts, []);
    } finally {
      page.off("dialog", onDialog);
    }
    await screenshot(page, "content-project-payloads");
  });

  it("installed page: the switch moves the file to .disabled and back", async () => {
    await goto("/mods/installed/");
    const card = page.getByTestId("installed-card").filter({ hasText: "Sodium" });
    await card.waitFor();
    await card.getByText(/^0\.5\.8 · fabric · installed /).waitFor();
    const tweaks = page.getByTestId("installed-card").filter({ hasText: "Tweaks" });
    await tweaks.getByText(/· World: survival-1$/).waitFor();
    const toggle = card.getByRole("switch");
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await toggle.click();
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="installed-card"] [role="switch"][aria-checked="false"]'),
    );
    assert.ok(existsSync(game("mods", ".disabled", "sodium-0.5.8.jar")));
    assert.ok(!existsSync(game("mods", "sodium-0.5.8.jar")));
    await screenshot(page, "content-installed-disabled");
    await toggle.click();
    await page.waitForFunction(() => !document.querySelector('[role="switch"][aria-checked="false"]'));
    assert.ok(existsSync(game("mods", "sodium-0.5.8.jar")));
  });

  it("scans untracked files and identifies dropped and chosen jars; a stray drop is ignored", async () => {
    copyFileSync(join(FIXTURES, "known-1.0.jar"), game("mods", "copied-known.jar"));
    writeFileSync(game("mods", "mystery.bin"), "who knows");
    await page.getByRole("button", { name: "Scan for untracked files" }).click();
    const result = page.getByRole("dialog", { name: "Scan complete" });
    await result.getByText("Identified 1 file", { exact: true }).waitFor();
    await result.getByText("Known Mod").waitFor();
    await result.getByText("Couldn't identify 1 file", { exact: true }).waitFor();
    await result.getByText("mystery.bin").waitFor();
    await screenshot(page, "content-scan");
    await result.getByRole("button", { name: "Done" }).click();
    await page.getByTestId("installed-card").filter({ hasText: "Known Mod" }).waitFor();

    // Two files dropped: only the first is identified.
    const dropped = [...fixture("dropped-2.1.jar")];
    const other = [...fixture("pack-a.zip")];
    await page.getByTestId("drop-zone").evaluate(
      (zone, [first, second]) => {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(first)], "dropped.jar"));
        dt.items.add(new File([new Uint8Array(second)], "pack.zip"));
        zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
        zone.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      [dropped, other],
    );
    await toast("Identified Dropped Mod.").waitFor();
    assert.deepEqual(readFileSync(game("mods", "dropped-2.1.jar")), fixture("dropped-2.1.jar"));
    assert.ok(!records().some((r) => r.project_id === "pack-a"));

    // A drop beside the zone is refused by the page, so the window never navigates to the file.
    const prevented = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(["x"], "stray.jar"));
      const event = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector("main h2, main p").dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);

    // Browsing: the devhost's file dialog is the browser's prompt.
    const chosen = join(temp, "lithium.jar");
    writeFileSync(chosen, data.files.get("/files/l1/lithium.jar"));
    page.once("dialog", (d) => d.accept(chosen));
    await page.getByRole("button", { name: "or browse..." }).click();
    await toast("Identified Lithium.").waitFor();
    await devhost.invoke("uninstall_mod", {
      instanceId: instance.id,
      modId: records().find((r) => r.project_id === "lithium").id,
    });
  });

  it("the update dialog marks the current version and shows the changelog as plain text", async () => {
    await page.reload();
    const card = page.getByTestId("installed-card").filter({ hasText: "Known Mod" });
    await card.getByText("Update: 2.0").waitFor();
    await page.getByRole("button", { name: "Update all (1)" }).waitFor();
    await card.getByRole("button", { name: "Update", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Update Known Mod" });
    await dialog.getByText("Currently installed: 1.0").waitFor();
    const versions = dialog.getByRole("group", { name: "Versions" }).getByRole("button");
    await versions.first().waitFor();
    assert.deepEqual(
      (await versions.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
      ["2.0 beta", "1.0 Current release"],
    );
    assert.equal(await versions.first().getAttribute("aria-pressed"), "true");
    assert.equal(
      await dialog.getByTestId("changelog").evaluate((e) => e.textContent),
      "**Not bold** <b>tags</b>\n    * kept indent",
    );
    assert.equal(await dialog.locator("b, strong").count(), 0);
    await screenshot(page, "content-update-dialog");
    await versions.last().click();
    await dialog.getByText("First release.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Update", exact: true }).isDisabled(), true);
    await versions.first().click();
    // A download that fails its digest: the reason shows inside the dialog, which stays open for a retry.
    const good = data.files.get("/files/k2/known-2.0.jar");
    data.files.set("/files/k2/known-2.0.jar", Buffer.from("other bytes"));
    await dialog.getByRole("button", { name: "Update", exact: true }).click();
    await dialog.getByRole("alert").getByText("Download verification failed.", { exact: true }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator("main").getByRole("alert").count(), 0, "nothing is drawn behind the dialog");
    assert.equal(await dialog.getByRole("button", { name: "Update", exact: true }).isEnabled(), true);
    assert.equal(records().find((r) => r.project_id === "known").version_id, "k1");
    await screenshot(page, "content-update-failure");
    data.files.set("/files/k2/known-2.0.jar", good);
    await dialog.getByRole("button", { name: "Update", exact: true }).click();
    await toast("Updated Known Mod.").waitFor();
    assert.equal(records().find((r) => r.project_id === "known").version_id, "k2");
    assert.ok(existsSync(game("mods", "known-2.0.jar")));
  });

  it("a bulk disable with a missing file names it and reports the rest", async () => {
    await page.getByTestId("installed-card").filter({ hasText: "Sodium" }).waitFor();
    rmSync(game("mods", "fabric-api-0.92.0.jar"));
    // The whole selection goes in one call.
    const toggles = [];
    const seen = (r) => {
      if (!r.url().includes("/__tolvar/invoke")) return;
      const call = JSON.parse(r.postData() ?? "{}");
      if (/^set_mods?_enabled$/.test(call.cmd)) toggles.push(call);
    };
    page.on("request", seen);
    for (const name of ["Sodium", "Fabric API", "Dropped Mod"]) await page.getByLabel(`Select ${name}`).check();
    await page.getByText("3 selected").waitFor();
    await page.getByRole("button", { name: "Disable", exact: true }).click();
    await page.getByText("Failed to disable: Fabric API").waitFor();
    await toast("Disabled 2 items.").waitFor();
    page.off("request", seen);
    assert.deepEqual(
      toggles.map((c) => [c.cmd, c.args.changes.map((change) => change.enabled)]),
      [["set_mods_enabled", [false, false, false]]],
    );
    const named = Object.fromEntries(records().map((r) => [r.id, r.name]));
    assert.deepEqual(toggles[0].args.changes.map((change) => named[change.mod_id]).sort(), [
      "Dropped Mod",
      "Fabric API",
      "Sodium",
    ]);
    assert.ok(existsSync(game("mods", ".disabled", "sodium-0.5.8.jar")));
    assert.ok(existsSync(game("mods", ".disabled", "dropped-2.1.jar")));
    assert.equal(await page.getByText("3 selected").count(), 0);
    await screenshot(page, "content-bulk-failure");
    // Only the two turned off are counted: the rest were on already.
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Enable", exact: true }).click();
    await toast("Enabled 2 items.").waitFor();
    assert.ok(records().length > 2);
    assert.ok(existsSync(game("mods", "sodium-0.5.8.jar")));
    // Fabric API's file stays missing; put it back for the next steps.
    copyFileSync(join(FIXTURES, "fabric-api-0.92.0.jar"), game("mods", "fabric-api-0.92.0.jar"));
  });

  it("a mod profile turns its items off and on", async () => {
    const panel = page.getByTestId("mod-profiles");
    await panel.getByText(/No profiles yet/).waitFor();
    await panel.getByRole("button", { name: "New profile" }).click();
    const dialog = page.getByRole("dialog", { name: "New mod profile" });
    const create = dialog.getByRole("button", { name: "Create" });
    await dialog.getByPlaceholder("Profile name").fill("   ");
    await dialog.getByLabel("Sodium").check();
    assert.equal(await create.isDisabled(), true, "a blank name");
    await dialog.getByPlaceholder("Profile name").fill("  Performance ");
    await create.click();
    await toast('Created profile "Performance".').waitFor();
    await panel.getByText("1 mod: Sodium").waitFor();
    await panel.getByRole("button", { name: "Disable all" }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role="switch"][aria-checked="false"]').length === 1);
    assert.ok(existsSync(game("mods", ".disabled", "sodium-0.5.8.jar")));
    assert.ok(existsSync(game("mods", "dropped-2.1.jar")), "items outside the profile keep their state");
    await panel.getByRole("button", { name: "Enable all" }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role="switch"][aria-checked="false"]').length === 0);
    const stored = JSON.parse(readFileSync(game("tolvar_mod_profiles.json"), "utf8"));
    assert.equal(stored[0].name, "Performance");
  });

  it("shows the pack order highest first and saves a drag to the top into options.txt", async () => {
    for (const p of ["a", "b", "c"]) {
      await devhost.invoke("install_mod", {
        request: {
          instance_id: instance.id,
          project_id: `pack-${p}`,
          version_id: null,
          source: "modrinth",
          project_type: "resourcepack",
          world: null,
        },
      });
    }
    // The game's order: a lowest, c highest.
    const options = readFileSync(game("options.txt"), "utf8").replace(
      /^resourcePacks:.*$/m,
      'resourcePacks:["vanilla","file/pack-a.zip","file/pack-b.zip","file/pack-c.zip"]',
    );
    writeFileSync(game("options.txt"), options);
    await page.reload();
    const panel = page.getByTestId("pack-order");
    await panel.getByText("3 packs").waitFor();
    const rows = panel.getByTestId("pack-row");
    assert.deepEqual(
      (await rows.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
      ["1 Pack C", "2 Pack B", "3 Pack A"],
    );
    await screenshot(page, "content-pack-order");
    await rows.nth(2).dragTo(rows.nth(0));
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="pack-row"]')?.textContent?.includes("Pack A"),
    );
    const expected = 'resourcePacks:["vanilla","file/pack-b.zip","file/pack-c.zip","file/pack-a.zip"]';
    for (let i = 0; i < 50 && !readFileSync(game("options.txt"), "utf8").includes(expected); i++) {
      await page.waitForTimeout(100);
    }
    assert.match(readFileSync(game("options.txt"), "utf8"), new RegExp(expected.replace(/[[\]]/g, "\\$&")));
    assert.equal(await rows.first().getByRole("button", { name: "Move up (higher priority)" }).isDisabled(), true);
    assert.equal(await rows.last().getByRole("button", { name: "Move down (lower priority)" }).isDisabled(), true);
  });

  it("imports a collection and lists the skipped projects with their reasons", async () => {
    await page.getByRole("button", { name: "Import collection" }).click();
    const dialog = page.getByRole("dialog", { name: "Import a Modrinth collection" });
    const field = dialog.getByLabel("Collection URL or ID");
    await field.press("Enter");
    assert.equal(await dialog.getByText("Looking up collection...").count(), 0);
    await field.fill("https://modrinth.com/collection/coll1");
    await field.press("Enter");
    await dialog.getByText("Friends' Picks").waitFor();
    await dialog.getByText("2 projects").waitFor();
    await dialog.getByRole("button", { name: "Import 2 mods" }).waitFor();
    await dialog.getByLabel("Lithium").uncheck();
    await dialog.getByLabel("Old Mod").uncheck();
    assert.equal(await dialog.getByRole("button", { name: "Import mods" }).isDisabled(), true);
    await dialog.getByLabel("Lithium").check();
    await dialog.getByLabel("Old Mod").check();
    await dialog.getByRole("button", { name: "Import 2 mods" }).click();
    const done = page.getByRole("dialog", { name: "Friends' Picks" });
    await done.getByText("Installed 1 mod, skipped 1.").waitFor();
    const skipped = await done.getByTestId("skipped").innerText();
    assert.match(skipped, /^Old Mod — .+/);
    await screenshot(page, "content-collection-result");
    await done.getByRole("button", { name: "Done" }).click();
    await page.getByTestId("installed-card").filter({ hasText: "Lithium" }).waitFor();
    assert.ok(existsSync(game("mods", "lithium.jar")));
  });

  it("left nothing unnamed, sent nothing off the machine and raised no page errors", async () => {
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("main button, main a, main input, main select")]
        .filter((el) => {
          const labelled = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent?.trim();
          return !labelled && !(el.labels && el.labels.length);
        })
        .map((el) => el.outerHTML.slice(0, 120)),
    );
    assert.deepEqual(unnamed, []);
    assert.deepEqual(offsite, []);
    // The sanitiser parses the hostile description in an inert document; the engine reports the handlers it
    // saw there as blocked. Nothing ran (checked above); anything else is a real page error.
    assert.deepEqual(
      errors.filter((e) => !/Failed to load resource/.test(e) && !/^Executing inline event handler violates/.test(e)),
      [],
    );
  });
});

describe("a long installed list", () => {
  const COUNT = 300;
  let temp;
  let devhost;
  let context;
  let page;
  let errors;
  let instance;
  const game = (...parts) => join(instance.game_dir, ...parts);
  const built = () => page.getByTestId("installed-card").count();
  const scrollMain = (y) => page.evaluate((to) => (document.querySelector("main").scrollTop = to), y);

  before(async () => {
    temp = mkdtempSync(join(tmpdir(), "tolvar-content-long-"));
    devhost = await startDevhost(join(temp, "home"), await endpointsWith());
    await devhost.invoke("login_offline", { username: "Steve" });
    instance = await devhost.invoke("create_instance", {
      request: { name: "Long", minecraft_version: "1.20.1", loader: "fabric", loader_version: null, java_path: null, existing_game_dir: null },
    });
    mkdirSync(game("mods"), { recursive: true });
    // Item i was installed at 1700000000 + i, so the list (newest first) shows item COUNT - 1 - k at place k.
    const records = localModRecords(game("mods"), COUNT, {
      stem: "long",
      title: "Long mod",
      digits: 3,
      author: "Test",
      id: (i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    });
    writeFileSync(game("tolvar_mods.json"), JSON.stringify(records));
    ({ context } = await launchBrowser(join(temp, "profile"), devhost.origin));
    ({ page, errors } = await openPage(context, devhost, "/mods/installed/"));
    await page.getByText("Long mod 299", { exact: true }).waitFor();
  });

  after(async () => {
    await context?.close();
    await devhost?.stop();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  it("builds only the cards near the screen and reaches the last item by scrolling", async () => {
    const atTop = await built();
    assert.ok(atTop > 0 && atTop < 60, `${atTop} cards built at the top`);
    await scrollMain(1e6);
    await page.getByText("Long mod 000", { exact: true }).waitFor();
    assert.ok((await built()) < 60);
    await scrollMain(0);
    await page.getByText("Long mod 299", { exact: true }).waitFor();
  });

  it("a card holding the focus stays built while the list scrolls away from it", async () => {
    await page.getByRole("switch", { name: "Enabled: Long mod 298" }).focus();
    await scrollMain(1e6);
    await page.getByText("Long mod 000", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Enabled: Long mod 298");
    await page.evaluate(() => document.activeElement.blur());
    await scrollMain(0);
  });

  it("select all and ticks after scrolling reach items whose cards are not built, and a bulk run acts on them", async () => {
    await page.getByLabel("Select all").check();
    await page.getByText(`${COUNT} selected`).waitFor();
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await page.getByText(`${COUNT} selected`).waitFor({ state: "detached" });

    // Two near the top, then the last two once scrolled to the end: the top cards are no longer built by then.
    const picked = ["Long mod 299", "Long mod 297", "Long mod 001", "Long mod 000"];
    await page.getByLabel("Select Long mod 299").check();
    await page.getByLabel("Select Long mod 297").check();
    await scrollMain(1e6);
    await page.getByLabel("Select Long mod 000").waitFor();
    await page.getByLabel("Select Long mod 001").check();
    await page.getByLabel("Select Long mod 000").check();
    assert.equal(await page.getByLabel("Select Long mod 299").count(), 0, "the top card is still built");
    await page.getByText("4 selected").waitFor();
    await page.getByRole("button", { name: "Disable", exact: true }).click();
    await page.getByText("Disabled 4 items.", { exact: true }).first().waitFor({ timeout: 60000 });
    const stored = JSON.parse(readFileSync(game("tolvar_mods.json"), "utf8"));
    const off = stored.filter((m) => !m.enabled).map((m) => m.name);
    assert.deepEqual(off.sort(), [...picked].sort());
    for (const i of [0, 1, 297, 299]) {
      const file = `long-${String(i).padStart(3, "0")}.jar`;
      assert.ok(existsSync(game("mods", ".disabled", file)), `${file} moved aside`);
      assert.ok(!existsSync(game("mods", file)));
    }
    assert.ok(existsSync(game("mods", "long-298.jar")));
    assert.deepEqual(errors.filter((e) => !/Failed to load resource/.test(e)), []);
  });
});
