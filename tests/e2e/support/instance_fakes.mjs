// Loopback stand-ins for the services the instances pages reach: Mojang's manifest and game files (made-up
// version files whose digests match the served content, clients served slowly so progress shows), Fabric's
// loader list, and a small Modrinth catalogue with its file host. Also a tiny ZIP writer and a PNG.
import { createHash } from "node:crypto";
import { crc32 } from "node:zlib";
import { json, startFake } from "./harness.mjs";

const sha1 = (data) => createHash("sha1").update(data).digest("hex");
const sha512 = (data) => createHash("sha512").update(data).digest("hex");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Writes `body` in `chunks` pieces, `gapMs` apart.
async function trickle(res, body, chunks, gapMs) {
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
  const size = Math.ceil(body.length / chunks);
  for (let at = 0; at < body.length; at += size) {
    res.write(body.subarray(at, at + size));
    if (at + size < body.length) await sleep(gapMs);
  }
  res.end();
}

// Mojang: `versions` is a list of { id, type, slowMs?, fileDelayMs? } in manifest order (newest first). Releases
// get a version file (answered after fileDelayMs) with a client (sent over slowMs), one library and an asset
// index of two objects; the other kinds have a bare version file.
export async function startFakeMojang(versions) {
  const files = new Map(); // path -> { body, slowMs }
  const entries = [];
  let base = "";
  const fake = await startFake(async (req, res, _body, url) => {
    if (url.pathname === "/mc/game/version_manifest_v2.json") {
      const latest = (type) => versions.find((v) => v.type === type)?.id ?? versions[0].id;
      return json(res, { latest: { release: latest("release"), snapshot: latest("snapshot") }, versions: entries });
    }
    const file = files.get(url.pathname);
    if (!file) return res.writeHead(404).end();
    if (file.delayMs) await sleep(file.delayMs);
    if (file.slowMs) return trickle(res, file.body, 8, file.slowMs / 8);
    res.writeHead(200, { "Content-Type": file.type ?? "application/octet-stream" }).end(file.body);
  });
  base = fake.url;
  const put = (path, body, extra = {}) => {
    const data = Buffer.isBuffer(body) ? body : Buffer.from(body);
    files.set(path, { body: data, ...extra });
    return { url: base + path, sha1: sha1(data), size: data.length };
  };
  // Release times fall by a day per entry, so the manifest's order is also the order of time.
  for (const [n, v] of versions.entries()) {
    const time = new Date(Date.UTC(2024, 0, 31 - n)).toISOString().replace(".000Z", "+00:00");
    let doc = { id: v.id, type: v.type, mainClass: "net.minecraft.client.main.Main", libraries: [] };
    if (v.type === "release") {
      const client = put(`/client/${v.id}.jar`, Buffer.alloc(256 * 1024, v.id), { slowMs: v.slowMs ?? 0 });
      const libPath = `com/example/lib-${v.id}/1.0/lib-${v.id}-1.0.jar`;
      const lib = put(`/libraries/${libPath}`, `library of ${v.id}`);
      const objects = {};
      for (const name of [`minecraft/lang/${v.id}.json`, `minecraft/sounds/${v.id}.ogg`]) {
        const content = Buffer.from(`asset ${name}`);
        const hash = sha1(content);
        put(`/resources/${hash.slice(0, 2)}/${hash}`, content);
        objects[name] = { hash, size: content.length };
      }
      const index = put(`/indexes/${v.id}.json`, JSON.stringify({ objects }), { type: "application/json" });
      doc = {
        ...doc,
        minecraftArguments: "--username ${auth_player_name} --version ${version_name}",
        downloads: { client: { url: client.url, sha1: client.sha1, size: client.size } },
        libraries: [
          {
            name: `com.example:lib-${v.id}:1.0`,
            downloads: { artifact: { path: libPath, url: lib.url, sha1: lib.sha1, size: lib.size } },
          },
        ],
        assetIndex: { id: v.id, sha1: index.sha1, size: index.size, totalSize: 64, url: index.url },
        assets: v.id,
        javaVersion: { component: "java-runtime-gamma", majorVersion: 17 },
      };
    }
    const file = put(`/v/${v.id}.json`, JSON.stringify(doc), { type: "application/json", delayMs: v.fileDelayMs ?? 0 });
    entries.push({
      id: v.id,
      type: v.type,
      url: file.url,
      time,
      releaseTime: time,
      sha1: file.sha1,
      complianceLevel: 1,
    });
  }
  return { ...fake, resources: `${base}/resources` };
}

// Fabric meta: the loader versions for every game version.
// Fabric meta: `loaderVersions` for every game version, or, with `gameVersions`, only for those (the others get
// Fabric's empty list) and /v2/versions/game names them.
export async function startFakeFabric(loaderVersions, gameVersions) {
  return startFake((req, res, _body, url) => {
    const list = /^\/v2\/versions\/loader\/([^/]+)$/.exec(url.pathname);
    if (list) {
      if (gameVersions && !gameVersions.includes(decodeURIComponent(list[1]))) return json(res, []);
      return json(
        res,
        loaderVersions.map((version, i) => ({
          loader: { separator: ".", build: 100 - i, maven: `net.fabricmc:fabric-loader:${version}`, version, stable: i === 0 },
        })),
      );
    }
    if (url.pathname === "/v2/versions/game" && gameVersions) {
      return json(res, gameVersions.map((version) => ({ version, stable: true })));
    }
    res.writeHead(404).end();
  });
}

// Modrinth API v2 and its file host on one server. `projects`: { id, slug, title, versions: [{ id,
// version_number, loaders, game_versions, file?: { name, content, missing?, slowMs? } }] }, newest version first.
export async function startFakeModrinth(projects) {
  const byKey = new Map();
  for (const p of projects) {
    byKey.set(p.id, p);
    byKey.set(p.slug, p);
  }
  const fileOf = new Map();
  let base = "";
  const projectJson = (p) => ({
    id: p.id,
    slug: p.slug,
    title: p.title,
    description: p.title,
    body: "",
    project_type: p.project_type ?? "mod",
    downloads: 1,
    followers: 1,
    categories: [],
    loaders: ["fabric"],
    game_versions: [],
    icon_url: null,
    versions: p.versions.map((v) => v.id),
  });
  const versionJson = (p, v) => ({
    id: v.id,
    project_id: p.id,
    name: v.version_number,
    version_number: v.version_number,
    changelog: null,
    dependencies: [],
    game_versions: v.game_versions,
    version_type: "release",
    loaders: v.loaders,
    downloads: 1,
    date_published: "2024-01-01T00:00:00Z",
    files: v.file
      ? [
          {
            hashes: { sha1: sha1(v.file.content), sha512: sha512(v.file.content) },
            url: `${base}/data/${p.id}/versions/${v.id}/${v.file.name}`,
            filename: v.file.name,
            primary: true,
            size: v.file.content.length,
          },
        ]
      : [],
  });
  for (const p of projects)
    for (const v of p.versions) if (v.file) fileOf.set(`/data/${p.id}/versions/${v.id}/${v.file.name}`, v.file);

  const fake = await startFake(async (req, res, _body, url) => {
    const path = url.pathname;
    if (path === "/v2/tag/category") return json(res, []);
    let m = /^\/v2\/project\/([^/]+)\/version$/.exec(path);
    if (m) {
      const p = byKey.get(decodeURIComponent(m[1]));
      if (!p) return json(res, { error: "not_found", description: "none" }, 404);
      const loaders = url.searchParams.get("loaders") ? JSON.parse(url.searchParams.get("loaders")) : [];
      const games = url.searchParams.get("game_versions") ? JSON.parse(url.searchParams.get("game_versions")) : [];
      const fits = (have, want) => want.length === 0 || have.some((h) => want.includes(h));
      return json(
        res,
        p.versions.filter((v) => fits(v.loaders, loaders) && fits(v.game_versions, games)).map((v) => versionJson(p, v)),
      );
    }
    m = /^\/v2\/project\/([^/]+)$/.exec(path);
    if (m) {
      const p = byKey.get(decodeURIComponent(m[1]));
      return p ? json(res, projectJson(p)) : json(res, { error: "not_found", description: "none" }, 404);
    }
    if (path === "/v2/projects") {
      const ids = JSON.parse(url.searchParams.get("ids") ?? "[]");
      return json(res, ids.map((id) => byKey.get(id)).filter(Boolean).map(projectJson));
    }
    m = /^\/v2\/version\/([^/]+)$/.exec(path);
    if (m) {
      for (const p of projects) for (const v of p.versions) if (v.id === m[1]) return json(res, versionJson(p, v));
      return json(res, { error: "not_found", description: "none" }, 404);
    }
    const file = fileOf.get(path);
    if (file && !file.missing) {
      if (file.slowMs) await sleep(file.slowMs);
      return res.writeHead(200, { "Content-Type": "application/java-archive" }).end(file.content);
    }
    res.writeHead(404, { "Content-Type": "application/json" }).end('{"error":"not_found","description":"none"}');
  });
  base = fake.url;
  return fake;
}

// A ZIP archive of stored (uncompressed) entries: { "path": Buffer | string }.
export function zipOf(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, value] of Object.entries(entries)) {
    const data = Buffer.isBuffer(value) ? value : Buffer.from(value);
    const nameBuf = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += local.length + nameBuf.length + data.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// A Fabric mod jar declaring `id`.
export const fabricJar = (id) => zipOf({ "fabric.mod.json": JSON.stringify({ schemaVersion: 1, id, version: "1.0.0" }) });

// A 2 x 2 red PNG.
export const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==",
  "base64",
);
