// Outside services the pages load pictures from themselves (the document policy allows https images only).
export const PLAYER_HEAD_BASE = "https://mc-heads.net";
// Discord's public content service: avatars of users asking to join.
export const DISCORD_CDN_BASE = "https://cdn.discordapp.com";
