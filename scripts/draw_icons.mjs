// Draws the application icon from web/public/logo.svg in headless Chromium: icon.png (256 x 256, also the
// window and desktop icon) and favicon.ico (16, 32, 48 and 256 pixel PNG images) into web/public/.
// Run by hand from the repository: node scripts/draw_icons.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const root = new URL("..", import.meta.url).pathname;
const publicDir = join(root, "web/public");
const { chromium } = await import(pathToFileURL(join(root, "web/node_modules/playwright-core/index.mjs")).href);
const browser = await chromium.launch({
  executablePath: process.env.TOLVAR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--headless"],
});
const page = await browser.newPage();
const svg = readFileSync(join(publicDir, "logo.svg"), "utf8");

async function draw(size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<html><body style="margin:0;background:transparent">` +
      svg.replace("<svg ", `<svg width="${size}" height="${size}" `) +
      `</body></html>`,
  );
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// An ICO file whose images are PNG streams: a 6-byte header, one 16-byte entry per image, then the images.
function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const at = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, at);
    header.writeUInt8(size >= 256 ? 0 : size, at + 1);
    header.writeUInt8(0, at + 2);
    header.writeUInt8(0, at + 3);
    header.writeUInt16LE(1, at + 4);
    header.writeUInt16LE(32, at + 6);
    header.writeUInt32LE(png.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.png)]);
}

const images = [];
for (const size of [16, 32, 48, 256]) images.push({ size, png: await draw(size) });
writeFileSync(join(publicDir, "icon.png"), images.at(-1).png);
writeFileSync(join(publicDir, "favicon.ico"), ico(images));
await browser.close();
