// Seeds a home for the window suite through tolvar-devhost: an offline account whose active saved skin is
// plain white (so the lit model shows as light pixels). Usage: node seed_skin.mjs <home>
import { endpointsWith, startDevhost } from "../support/harness.mjs";
import { makePng } from "../support/png.mjs";

const home = process.argv[2];
const devhost = await startDevhost(home, await endpointsWith());
try {
  const { profile } = await devhost.invoke("login_offline", { username: "Steve" });
  await devhost.invoke("set_offline_mode", { preference: "alwaysoffline" });
  const skin = await devhost.invoke("add_saved_skin_bytes", {
    profileId: profile.id,
    bytes: [...makePng(64, 64, () => [255, 255, 255, 255])],
    variant: "classic",
    name: "White",
  });
  await devhost.invoke("select_saved_skin", { profileId: profile.id, skinId: skin.id });
} finally {
  await devhost.stop();
}
