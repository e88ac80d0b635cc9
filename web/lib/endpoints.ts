// Outside services the pages load pictures from themselves (the document policy allows https images only).
export const PLAYER_HEAD_BASE = "https://mc-heads.net";
// The public skin gallery opened in the browser from the skins page.
export const NAMEMC_BASE = "https://namemc.com";
