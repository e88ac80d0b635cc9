#!/usr/bin/env bash
# The home page in the real window (WebKitGTK under Xvfb), run by CTest
# under with_display.sh (an X server and a D-Bus session of its own):
#   window_home.sh <tolvar> <x11_probe> <output folder>
# An offline account and one instance are stored before the start; the window must open on the home page with
# that instance selected: its Play button and the active Servers tab, both in the accent colour, at the left
# of the selected-instance panel. Saves window-home.png.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$HERE/window_lib.sh" "$@"
seed_offline_account
GAME_DIR=$DATA/instances/Window-World
seed_instance "Window World" "$GAME_DIR"

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!
wait_for 30 window_mapped || fail "the window did not appear"
read -r _ wx wy ww wh < <(geometry)
left=$((wx + (ww - 1280) / 2))
top=$((wy + (wh - 800) / 2))

# Page coordinates 140..270 x 330..620 hold the Play button and the Servers tab of the selected instance;
# the empty home page and the sign-in screen have no accent there.
home_with_instance() {
  "$PROBE" shot "$OUT/window-home.png" &&
    [ "$("$PROBE" count "$OUT/window-home.png" "$ACCENT" $((left + 140)) $((top + 330)) 130 290)" -ge 3000 ]
}
wait_for 45 home_with_instance || fail "the home page does not show the instance (see $OUT/window-home.png)"
echo "screenshot: $OUT/window-home.png"

"$PROBE" close "$TITLE" || fail "close request"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window home: 1 passed, 0 failed"
