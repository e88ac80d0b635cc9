// Draws the site's built-in pictures in headless Chromium: the logo as PNG (from web/public/logo.svg), the
// signed-in backdrop (bg.webp), the sign-in screen's looping video (login-bg.webm) and the two stand-in skins
// (skins/classic.png, skins/slim.png) the skins page shows until the player-head service's copies come.
// Run by hand from the repository: node scripts/draw_site_assets.mjs [logo] [backdrop] [video] [skins] (all
// when none is named); reads web/public/logo.svg and writes into web/public/.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const root = new URL("..", import.meta.url).pathname;
const publicDir = join(root, "web/public");
const { chromium } = await import(pathToFileURL(join(root, "web/node_modules/playwright-core/index.mjs")).href);
const browser = await chromium.launch({
  executablePath: process.env.TOLVAR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless", "--autoplay-policy=no-user-gesture-required"],
});
const wanted = new Set(process.argv.slice(2));
const draws = (name) => wanted.size === 0 || wanted.has(name);
const page = await browser.newPage();
if (draws("logo")) {
  const svg = readFileSync(join(publicDir, "logo.svg"), "utf8");
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg.replace("<svg ", '<svg width="128" height="128" ')}</body></html>`);
  await page.setViewportSize({ width: 128, height: 128 });
  writeFileSync(join(publicDir, "logo.png"), await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 128, height: 128 } }));
}
if (draws("backdrop")) {
  // The built-in backdrop: dark crimson-tinted blocky terrain silhouette under a night gradient.
  const data = await page.evaluate(() => {
    // Drawn on a 1920x1080 plan and stored at 1280x720: the page decodes it whole, and a tinted backdrop
    // needs no more.
    const c = document.createElement("canvas");
    c.width = 1280; c.height = 720;
    const g = c.getContext("2d");
    g.scale(1280 / 1920, 720 / 1080);
    const sky = g.createLinearGradient(0, 0, 0, 1080);
    sky.addColorStop(0, "#1b0d12"); sky.addColorStop(0.55, "#0d0a0e"); sky.addColorStop(1, "#070708");
    g.fillStyle = sky; g.fillRect(0, 0, 1920, 1080);
    const glow = g.createRadialGradient(1350, 260, 20, 1350, 260, 700);
    glow.addColorStop(0, "rgba(239,59,77,0.28)"); glow.addColorStop(1, "rgba(239,59,77,0)");
    g.fillStyle = glow; g.fillRect(0, 0, 1920, 1080);
    let seed = 42;
    const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 4294967296);
    for (let i = 0; i < 160; i++) { g.fillStyle = `rgba(255,255,255,${0.2 + rnd() * 0.5})`; g.fillRect(rnd() * 1920, rnd() * 520, 2, 2); }
    const layers = [["#160b10", 640, 48], ["#10080c", 760, 40], ["#0a0609", 880, 32]];
    for (const [color, base, block] of layers) {
      g.fillStyle = color;
      let h = base;
      for (let x = 0; x < 1920; x += block) {
        h += Math.round((rnd() - 0.5) * 3) * (block / 2);
        h = Math.max(base - 140, Math.min(base + 80, h));
        g.fillRect(x, h, block, 1080 - h);
      }
    }
    return c.toDataURL("image/webp", 0.82);
  });
  writeFileSync(join(publicDir, "bg.webp"), Buffer.from(data.split(",")[1], "base64"));
}
if (draws("video")) {
  const videoPage = await browser.newPage();
  await videoPage.setContent("<html><body></body></html>");
  const b64 = await videoPage.evaluate(async () => {
    const W = 960, H = 540, PERIOD = 8000, BLOCK = 24;
    const c = document.createElement("canvas");
    c.width = W; c.height = H;
    document.body.appendChild(c);
    const g = c.getContext("2d");
    let seed = 7;
    const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 4294967296);
    const cols = W / BLOCK;
    // Two terrain strips that wrap around, scrolled by exactly one width per period so the clip loops.
    const strips = [0, 1].map((k) => {
      const h = [];
      let v = 300 + k * 60;
      for (let i = 0; i < cols; i++) { v += Math.round((rnd() - 0.5) * 3) * BLOCK / 2; v = Math.max(240 + k * 60, Math.min(380 + k * 60, v)); h.push(v); }
      return h;
    });
    const motes = Array.from({ length: 40 }, () => ({ x: rnd() * W, y: rnd() * H, s: 2 + rnd() * 3, p: rnd() }));
    const draw = (t) => {
      const f = (t % PERIOD) / PERIOD;
      const sky = g.createLinearGradient(0, 0, 0, H);
      sky.addColorStop(0, "#2a0f16"); sky.addColorStop(1, "#08070a");
      g.fillStyle = sky; g.fillRect(0, 0, W, H);
      strips.forEach((h, k) => {
        g.fillStyle = k ? "#0c080b" : "#1a0c12";
        const shift = f * W * (k ? 1 : 0.5) * (k ? 1 : 2) % W;
        for (let i = 0; i < cols * 2; i++) {
          const x = i * BLOCK - shift;
          if (x > W || x < -BLOCK) continue;
          const top = h[i % cols];
          g.fillRect(x, top, BLOCK, H - top);
        }
      });
      for (const m of motes) {
        const phase = (f + m.p) % 1;
        g.fillStyle = `rgba(255,80,100,${0.6 * Math.sin(Math.PI * phase)})`;
        g.fillRect(m.x, (m.y - phase * 200 + H) % H, m.s, m.s);
      }
    };
    const stream = c.captureStream(30);
    const rec = new MediaRecorder(stream, { mimeType: "video/webm;codecs=vp9", videoBitsPerSecond: 350000 });
    const chunks = [];
    rec.ondataavailable = (e) => chunks.push(e.data);
    const start = performance.now();
    await new Promise((resolve) => {
      rec.onstop = resolve;
      rec.start();
      const tick = () => {
        const t = performance.now() - start;
        draw(t);
        if (t < PERIOD) requestAnimationFrame(tick); else rec.stop();
      };
      requestAnimationFrame(tick);
    });
    const blob = new Blob(chunks, { type: "video/webm" });
    const buf = new Uint8Array(await blob.arrayBuffer());
    let s = ""; for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode(...buf.subarray(i, i + 0x8000));
    return btoa(s);
  });
  writeFileSync(join(publicDir, "login-bg.webm"), Buffer.from(b64, "base64"));
}
if (draws("skins")) {
  // Two stand-in skins of the launcher's own in the 64x64 layout, opaque base layer, empty overlay layer: a
  // dark-haired player in a crimson hoodie and grey trousers (classic, four-pixel arms), and a red-haired one in
  // a teal jacket over a cream shirt and blue jeans (slim, three-pixel arms).
  const skins = await page.evaluate(() => {
    const draw = (slim) => {
      const c = document.createElement("canvas");
      c.width = 64; c.height = 64;
      const g = c.getContext("2d");
      let seed = slim ? 91 : 37;
      const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 4294967296);
      // A texel of `hex` lightened or darkened a little, so the surfaces have grain.
      const put = (x, y, hex) => {
        const k = 0.92 + rnd() * 0.12;
        const n = parseInt(hex.slice(1), 16);
        const ch = (v) => Math.max(0, Math.min(255, Math.round(v * k)));
        g.fillStyle = `rgb(${ch(n >> 16)},${ch((n >> 8) & 255)},${ch(n & 255)})`;
        g.fillRect(x, y, 1, 1);
      };
      // One box of the layout (w x h x d at u, v): each face painted texel by texel by `paint(face, x, y, fw, fh)`.
      const box = (u, v, w, h, d, paint) => {
        const faces = {
          top: [u + d, v, w, d], bottom: [u + d + w, v, w, d], right: [u, v + d, d, h],
          front: [u + d, v + d, w, h], left: [u + d + w, v + d, d, h], back: [u + 2 * d + w, v + d, w, h],
        };
        for (const [face, [fx, fy, fw, fh]] of Object.entries(faces)) {
          for (let y = 0; y < fh; y++) for (let x = 0; x < fw; x++) put(fx + x, fy + y, paint(face, x, y, fw, fh));
        }
      };
      const col = slim
        ? { skin: "#e0a47e", hair: "#a8432a", eye: "#2f7a4f", top: "#1f7f7a", trim: "#165c58", shirt: "#efe3c8",
            legs: "#34508a", shoe: "#6b4327", sole: "#3d2616" }
        : { skin: "#c98f6a", hair: "#3a2a22", eye: "#3b5ba8", top: "#b3263a", trim: "#861b2b", shirt: "#f2f2f2",
            legs: "#4a4f5c", shoe: "#23242b", sole: "#d9d9d9" };
      const mouth = "#8e4a3c";
      // Head: hair on top and down the back, a fringe, eyes, a mouth.
      box(0, 0, 8, 8, 8, (face, x, y) => {
        if (face === "top") return col.hair;
        if (face === "bottom") return col.skin;
        if (face === "back") return y < (slim ? 8 : 6) ? col.hair : col.skin;
        if (face === "right" || face === "left") return y < (slim ? 8 : 3) && !(slim && y > 2 && x > 1 && x < 6 && y < 6) ? col.hair : col.skin;
        if (y < 2 || (slim && (x === 0 || x === 7) && y < 7)) return col.hair;
        if (y === 3 && (x === 1 || x === 2 || x === 5 || x === 6)) return col.hair;
        if (y === 4 && (x === 1 || x === 6)) return "#ffffff";
        if (y === 4 && (x === 2 || x === 5)) return col.eye;
        if (y === 6 && (x === 3 || x === 4)) return mouth;
        return col.skin;
      });
      // Body: the hoodie with its strings and pocket, or the open jacket over the shirt.
      const torso = (face, x, y) => {
        if (face === "top" || face === "bottom") return col.top;
        if (y === 11) return col.trim;
        if (face !== "front") return col.top;
        if (slim) return x >= 2 && x <= 5 ? col.shirt : col.top;
        if (y >= 1 && y <= 3 && (x === 2 || x === 5)) return col.shirt;
        if (y >= 7 && y <= 9 && x >= 1 && x <= 6) return col.trim;
        return col.top;
      };
      box(16, 16, 8, 12, 4, torso);
      const a = slim ? 3 : 4;
      // Arms: sleeves with a cuff, then the hands.
      const arm = (face, _x, y) => {
        if (face === "top") return col.top;
        if (face === "bottom") return col.skin;
        if (y < 8) return col.top;
        if (y === 8) return col.trim;
        return col.skin;
      };
      box(40, 16, a, 12, 4, arm);
      box(32, 48, a, 12, 4, arm);
      // Legs: trousers, then the shoes.
      const leg = (face, _x, y) => {
        if (face === "top") return col.legs;
        if (face === "bottom") return col.sole;
        if (y < 10) return col.legs;
        return y === 11 ? col.sole : col.shoe;
      };
      box(0, 16, 4, 12, 4, leg);
      box(16, 48, 4, 12, 4, leg);
      return c.toDataURL("image/png");
    };
    return { classic: draw(false), slim: draw(true) };
  });
  mkdirSync(join(publicDir, "skins"), { recursive: true });
  for (const [name, url] of Object.entries(skins)) {
    writeFileSync(join(publicDir, "skins", `${name}.png`), Buffer.from(url.split(",")[1], "base64"));
}
}
await browser.close();
