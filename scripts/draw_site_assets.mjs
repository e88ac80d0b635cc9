// Draws the site's built-in pictures in headless Chromium: the logo as PNG (from web/public/logo.svg), the
// signed-in backdrop (bg.webp) and the sign-in screen's looping video (login-bg.webm).
// Run by hand from the repository: node scripts/draw_site_assets.mjs; reads web/public/logo.svg and writes
// into web/public/.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const root = new URL("..", import.meta.url).pathname;
const publicDir = join(root, "web/public");
const { chromium } = await import(pathToFileURL(join(root, "web/node_modules/playwright-core/index.mjs")).href);
const browser = await chromium.launch({
  executablePath: process.env.TOLVAR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless", "--autoplay-policy=no-user-gesture-required"],
});
const page = await browser.newPage();
const svg = readFileSync(join(publicDir, "logo.svg"), "utf8");
await page.setContent(`<html><body style="margin:0;background:transparent">${svg.replace("<svg ", '<svg width="128" height="128" ')}</body></html>`);
await page.setViewportSize({ width: 128, height: 128 });
writeFileSync(join(publicDir, "logo.png"), await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 128, height: 128 } }));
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
await browser.close();
