#!/usr/bin/env bash
# The window on a small screen, run by CTest under with_display.sh with TOLVAR_XVFB_SCREEN=900x600x24:
#   window_small_screen.sh <tolvar> <x11_probe> <output folder>
# A signed-in start on a screen smaller than the window's usual 1280x800 and than its minimum: the window opens
# inside the screen, the page fills it, and the page's own close button (the right end of its title bar) is
# on the screen and closes the launcher. Saves window-small-screen.png.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$HERE/window_lib.sh" "$@"
seed_offline_account
SCREEN_W=900
SCREEN_H=600

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!
wait_for 30 window_mapped || fail "the window did not appear"
read -r _ wx wy ww wh < <(geometry)
echo "window at ${wx},${wy} size ${ww}x${wh}"
[ "$wx" -ge 0 ] && [ "$wy" -ge 0 ] && [ $((wx + ww)) -le $SCREEN_W ] && [ $((wy + wh)) -le $SCREEN_H ] ||
  fail "the window (${ww}x${wh} at ${wx},${wy}) does not fit the ${SCREEN_W}x${SCREEN_H} screen"
grep -qF "to fit a work area of ${SCREEN_W}x${SCREEN_H}" "$LOG" || fail "no line about the fitted size"

# The signed-in shell is drawn: its sidebar's Play link carries the accent.
drawn() {
  "$PROBE" shot "$OUT/window-small-screen.png" &&
    [ "$("$PROBE" count "$OUT/window-small-screen.png" "$ACCENT" "$wx" "$wy" 80 "$wh")" -ge 60 ]
}
wait_for 30 drawn || fail "the page is not drawn (see $OUT/window-small-screen.png)"
echo "screenshot: $OUT/window-small-screen.png"

# The title bar's last button (44 pixels wide, 36 high) closes the launcher.
"$PROBE" drag "$TITLE" $((ww - 22)) 18 0 0 || fail "click"
code=0
for _ in $(seq 100); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$PID" 2>/dev/null && fail "the page's close button did not close the launcher"
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window small screen: 1 passed, 0 failed"
