#!/usr/bin/env bash
# The skins and settings pages in the real window, run by CTest
# under with_display.sh (an X server and a D-Bus session of its own):
#   window_pages.sh <tolvar> <x11_probe> <output folder>      (TOLVAR_DEVHOST: the devhost that seeds the home)
# An offline account with a white saved skin: /skin/ draws the model (light pixels where the preview stands),
# and /settings/ opens on Appearance. Pages are reached by clicking the sidebar as a user does.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$HERE/window_lib.sh" "$@"
node "$HERE/seed_skin.mjs" "$HOME"
# Clicks page coordinates (the page fills the 1280 x 800 inner area).
click() { "$PROBE" drag "$TITLE" $((frame_left + $1)) $((frame_top + $2)) 0 0; }

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!
wait_for 30 window_mapped || fail "the window did not appear"
read -r _ wx wy ww wh < <(geometry)
frame_top=$(((wh - 800) / 2))
frame_left=$(((ww - 1280) / 2))

# The home page is shown once its sidebar link carries the accent.
home_shown() {
  "$PROBE" shot "$WORK/frame.png" &&
    [ "$("$PROBE" count "$WORK/frame.png" "$ACCENT" "$((wx + frame_left))" "$((wy + frame_top + 36))" 72 300)" -ge 60 ]
}
wait_for 30 home_shown || fail "the home page did not appear"

# Skin: the sidebar entry, then the white model in the preview's place (220 x 340 at 164, 311).
sleep 2
click 35 361 || fail "click Skin"
sleep 0.5
click 35 361 || fail "click Skin"
model_drawn() {
  "$PROBE" shot "$OUT/window-skin.png" &&
    [ "$("$PROBE" light "$OUT/window-skin.png" "$((wx + frame_left + 164))" "$((wy + frame_top + 311))" 220 340)" -ge 40 ]
}
wait_for 30 model_drawn || fail "the skin preview draws no model (see $OUT/window-skin.png)"
echo "screenshot: $OUT/window-skin.png"

# Settings, then Appearance: its category button takes the accent.
click 35 413 || fail "click Settings"
sleep 1
click 228 434 || fail "click Appearance"
appearance_shown() {
  "$PROBE" shot "$OUT/window-settings-appearance.png" &&
    [ "$("$PROBE" count "$OUT/window-settings-appearance.png" "$ACCENT" "$((wx + frame_left + 124))" "$((wy + frame_top + 416))" 208 36)" -ge 40 ]
}
# A click that came before the settings page could take it (still arriving on a loaded machine) is made again.
if ! wait_for 10 appearance_shown; then
  click 228 434 || fail "click Appearance"
  wait_for 30 appearance_shown || fail "Appearance is not shown (see $OUT/window-settings-appearance.png)"
fi
echo "screenshot: $OUT/window-settings-appearance.png"

"$PROBE" close "$TITLE" || fail "close request"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window pages: 1 passed, 0 failed"
