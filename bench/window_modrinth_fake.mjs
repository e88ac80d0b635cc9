// The loopback Modrinth of window_bench's content scene: answers the connectivity check and every search with a
// page of 20 projects (300 in all), writes an endpoints file with every other address at a closed port, then
// prints "ready". It ends on SIGTERM, and by itself once the process that started it is gone.
//   node window_modrinth_fake.mjs <endpoints file>
import { writeFileSync } from "node:fs";
import { endpointsWith, json, startFake } from "../tests/e2e/support/harness.mjs";
import { searchHit } from "./pages/search_hit.mjs";

const TOTAL = 300;
const hit = (i) =>
  searchHit(i, `Summary of project ${i}, a mod that adds a few blocks and an item or two`);

const fake = await startFake((req, res, body, url) => {
  if (url.pathname === "/generate_204") return res.writeHead(204).end();
  if (url.pathname.startsWith("/v2/tag/")) return json(res, []);
  if (url.pathname === "/v2/search") {
    const offset = Number(url.searchParams.get("offset") ?? 0);
    const limit = Number(url.searchParams.get("limit") ?? 20);
    const hits = Array.from({ length: Math.max(0, Math.min(limit, TOTAL - offset)) }, (_, i) => hit(offset + i));
    return json(res, { hits, offset, limit, total_hits: TOTAL });
  }
  return json(res, { error: "not_found" }, 404);
});
writeFileSync(process.argv[2], JSON.stringify(await endpointsWith({ modrinth: fake.url, connectivity_check: fake.url })));
const parent = process.ppid;
const stop = async () => {
  await fake.close();
  process.exit(0);
};
process.on("SIGTERM", stop);
setInterval(() => {
  try {
    process.kill(parent, 0);
  } catch {
    stop();
  }
}, 500);
console.log("ready");
