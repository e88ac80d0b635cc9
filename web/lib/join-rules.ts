// Joining a server from a Discord invite or a join link: the texts and the instance to create.
import type { PendingJoin } from "./api/types";
import { DISCORD_CDN_BASE } from "./endpoints";
import { loaderName } from "./launch-rules";

// Only a numeric user id and a plain avatar hash make an address; anything else shows the grey circle.
export function discordAvatarUrl(userId: string, avatar: string | null): string | null {
  if (!avatar || !/^\d+$/.test(userId) || !/^[a_0-9a-f]+$/.test(avatar)) return null;
  return `${DISCORD_CDN_BASE}/avatars/${userId}/${avatar}.png?size=64`;
}

export const joinTarget = (join: PendingJoin): string => `${loaderName(join.loader)} ${join.minecraft_version}`;

// The new instance is named after the server, cut to 64 code points.
export function joinInstanceName(join: PendingJoin): string {
  return Array.from(`${join.server} (${joinTarget(join)})`).slice(0, 64).join("");
}

export function joinInstanceRequest(join: PendingJoin) {
  return {
    name: joinInstanceName(join),
    minecraft_version: join.minecraft_version,
    loader: join.loader,
    loader_version: null,
    java_path: null,
    existing_game_dir: null,
  };
}
