// Outside addresses the pages name themselves: picture services (the document policy allows https images only)
// and the featured game server, in lower case (the core seeds new server lists with its own copy). Player
// heads and the default skins come through the native side (get_player_head).
// The public skin gallery opened in the browser from the skins page.
export const NAMEMC_BASE = "https://namemc.com";
// Discord's public content service: avatars of users asking to join.
export const DISCORD_CDN_BASE = "https://cdn.discordapp.com";
export const FEATURED_SERVER_ADDRESS = "play.tolvarlauncher.com:2504";
