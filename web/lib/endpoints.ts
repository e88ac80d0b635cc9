// Outside services the pages load pictures from themselves (the document policy allows https images only).
export const PLAYER_HEAD_BASE = "https://mc-heads.net";
