// Packs the web build (web/out) into the executable's asset table: every file Brotli-compressed into one blob,
// and a C++ source listing each path with its place in the blob. Page documents get a Content-Security-Policy
// that admits exactly their own inline scripts by SHA-256 hash; it is stored for the response header and also
// written into the document as a meta element.
// Usage: node pack_site.mjs <web/out> <output folder>
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join, posix, relative, resolve, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

// The player-head image service of web/lib/endpoints.ts: the pages fetch the default skins from it, so its origin
// (and no other) is admitted in connect-src.
export function playerHeadOrigin(endpointsSource) {
  const m = /PLAYER_HEAD_BASE\s*=\s*"([^"]+)"/.exec(endpointsSource);
  if (!m) throw new Error("web/lib/endpoints.ts: no PLAYER_HEAD_BASE");
  const url = new URL(m[1]);
  if (url.protocol !== "https:") throw new Error(`PLAYER_HEAD_BASE is not an https address: ${m[1]}`);
  return url.origin;
}

const PLAYER_HEAD_ORIGIN = playerHeadOrigin(
  readFileSync(new URL("../web/lib/endpoints.ts", import.meta.url), "utf8"),
);

const BASE_POLICY = [
  ["default-src", "'self'"],
  ["script-src", "'self'"],
  ["style-src", "'self' 'unsafe-inline'"],
  ["img-src", "'self' data: blob: https:"],
  ["media-src", "'self' blob:"],
  ["font-src", "'self' data:"],
  ["connect-src", `'self' ${PLAYER_HEAD_ORIGIN}`],
  ["worker-src", "'self' blob:"],
  ["object-src", "'none'"],
  ["base-uri", "'none'"],
  ["form-action", "'none'"],
  ["frame-src", "'none'"],
  ["frame-ancestors", "'none'"],
];
// Directives a meta element cannot carry (browsers ignore them there with a console error).
const HEADER_ONLY = new Set(["frame-ancestors"]);

function listFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...listFiles(full));
    else out.push(full);
  }
  return out;
}

// The text of every inline <script> (one without a src attribute), exactly as the browser hashes it.
export function inlineScripts(html) {
  const scripts = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const m of html.matchAll(re)) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    scripts.push(m[2]);
  }
  return scripts;
}

function policyText(hashes, forMeta) {
  return BASE_POLICY.filter(([name]) => !(forMeta && HEADER_ONLY.has(name)))
    .map(([name, value]) => {
      if (name === "script-src" && hashes.length) value += " " + hashes.map((h) => `'${h}'`).join(" ");
      return `${name} ${value}`;
    })
    .join("; ");
}

function escapeAttribute(text) {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
}

function withPolicy(html, path) {
  const hashes = [...new Set(inlineScripts(html).map((s) => "sha256-" + createHash("sha256").update(s, "utf8").digest("base64")))];
  const meta = `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(policyText(hashes, true))}"/>`;
  // After the character-set declaration (which must stay first), before any script or stylesheet.
  const charset = /<meta\s+charSet="utf-8"\s*\/?>/i.exec(html);
  let at;
  if (charset) at = charset.index + charset[0].length;
  else {
    const head = /<head[^>]*>/i.exec(html);
    if (!head) throw new Error(`${path}: no <head> to put the policy in`);
    at = head.index + head[0].length;
  }
  return { html: html.slice(0, at) + meta + html.slice(at), csp: policyText(hashes, false) };
}

function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    if (byte === 0x22) out += '\\"';
    else if (byte === 0x5c) out += "\\\\";
    else if (byte >= 0x20 && byte < 0x7f && byte !== 0x3f) out += String.fromCharCode(byte);
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return out + '"';
}

function pack(outDir, destDir) {
  const files = listFiles(outDir)
    .map((full) => ({ full, path: "/" + relative(outDir, full).split(sep).join(posix.sep) }))
    .sort((a, b) => (Buffer.compare(Buffer.from(a.path), Buffer.from(b.path))));
  const chunks = [];
  const rows = [];
  let offset = 0;
  let rawTotal = 0;
  for (const { full, path } of files) {
    let bytes = readFileSync(full);
    let csp = "";
    if (path.endsWith(".html")) {
      const result = withPolicy(bytes.toString("utf8"), path);
      bytes = Buffer.from(result.html, "utf8");
      csp = result.csp;
    }
    const compressed = brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_LGWIN]: 24,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    rows.push({ path, offset, compressedSize: compressed.length, size: bytes.length, csp });
    chunks.push(compressed);
    offset += compressed.length;
    rawTotal += bytes.length;
  }
  const blob = Buffer.concat(chunks);
  const blobPath = resolve(destDir, "site_blob.bin");
  const digest = createHash("sha256").update(blob).digest("hex");

  const lines = [];
  lines.push("// Generated by cmake/pack_site.mjs from the web build; do not edit.");
  lines.push(`// ${rows.length} files, ${blob.length} bytes packed from ${rawTotal}; blob sha256 ${digest}`);
  lines.push('#include "app/site_assets.hpp"', "");
  if (rows.length) {
    lines.push('extern "C" const unsigned char tolvar_site_blob[];');
    lines.push("asm(");
    lines.push('    ".section .rodata.tolvar_site,\\"a\\",@progbits\\n"');
    lines.push('    ".balign 16\\n"');
    lines.push('    ".type tolvar_site_blob, @object\\n"');
    lines.push('    "tolvar_site_blob:\\n"');
    lines.push(`    ".incbin " ${cppString(JSON.stringify(blobPath))} "\\n"`);
    lines.push('    ".size tolvar_site_blob, .-tolvar_site_blob\\n"');
    lines.push('    ".previous\\n");', "");
  }
  lines.push("namespace tolvar {", "");
  if (rows.length) {
    lines.push("namespace {", "");
    lines.push("const SiteAsset kSiteAssets[] = {");
    for (const r of rows) {
      lines.push(
        `    {${cppString(r.path)}, {tolvar_site_blob + ${r.offset}, ${r.compressedSize}}, ${r.size}, ${cppString(r.csp)}},`,
      );
    }
    lines.push("};", "", "}  // namespace", "");
    lines.push("std::span<const SiteAsset> site_assets() { return kSiteAssets; }", "");
  } else {
    lines.push("std::span<const SiteAsset> site_assets() { return {}; }", "");
  }
  lines.push("}  // namespace tolvar", "");

  mkdirSync(destDir, { recursive: true });
  // Written beside and renamed, so an interrupted pack never leaves a half table that looks complete.
  writeFileSync(blobPath + ".tmp", blob);
  renameSync(blobPath + ".tmp", blobPath);
  const tablePath = resolve(destDir, "site_table.cpp");
  writeFileSync(tablePath + ".tmp", lines.join("\n"));
  renameSync(tablePath + ".tmp", tablePath);
  console.log(`packed ${rows.length} files: ${blob.length} bytes from ${rawTotal}`);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) {
  const [outDir, destDir] = process.argv.slice(2);
  if (!outDir || !destDir) {
    console.error("usage: node pack_site.mjs <web/out> <output folder>");
    process.exit(2);
  }
  pack(resolve(outDir), resolve(destDir));
}
