#!/usr/bin/env bash
# The window's first impression, run by CTest
# under with_display.sh (an X server and a D-Bus session of its own):
#   window_first_impression.sh <tolvar> <x11_probe> <output folder>
# A signed-in start: every frame from the first one is dark, the start page is Play (highlighted), and after a
# minimize (the page's button, then an unmap and map as a window manager does) the page shows again, and the web
# view's memory level follows the minimized state.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$HERE/window_lib.sh" "$@"
seed_offline_account

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!
for _ in $(seq 300); do
  window_mapped && break
  sleep 0.02
done
window_mapped || fail "the window did not appear"
read -r _ wx wy ww wh < <(geometry)
frame_top=$(((wh - 800) / 2))
frame_left=$(((ww - 1280) / 2))

# Every frame of the first seconds, window frame included: at most 5 % light pixels (the page's text and
# buttons), never a light window.
for i in $(seq 30); do
  "$PROBE" shot "$WORK/frame.png" || fail "screenshot"
  share=$("$PROBE" light "$WORK/frame.png" "$wx" "$wy" "$ww" "$wh")
  if [ "$share" -gt 50 ]; then
    cp "$WORK/frame.png" "$OUT/window-light-frame.png"
    fail "frame $i is light ($share per mille, see $OUT/window-light-frame.png)"
  fi
  sleep 0.1
done

# The start page is the Play route: its sidebar link carries the accent (bar and icon).
play_current() {
  "$PROBE" shot "$OUT/window-start.png" &&
    [ "$("$PROBE" count "$OUT/window-start.png" "$ACCENT" "$((wx + frame_left))" "$((wy + frame_top + 36))" 72 300)" -ge 60 ]
}
wait_for 30 play_current || fail "Play is not the current page (see $OUT/window-start.png)"

# The page's minimize button (no window manager: the window stays) must not leave the page blank.
"$PROBE" drag "$TITLE" $((frame_left + 1280 - 3 * 44 + 22)) $((frame_top + 18)) 0 0 || fail "click"
sleep 1.5
play_current || fail "the page stayed blank after minimize (see $OUT/window-start.png)"

# Minimized and restored as a window manager does it: unmapped, then mapped again. Minimized, the web view
# drops to the low memory level and its memory cache is released; restored, it is back at the normal level.
"$PROBE" hide "$TITLE" || fail "hide"
wait_for 10 grep -q "web view memory level low: memory cache released" "$LOG" ||
  fail "minimizing did not release the web view's memory cache"
"$PROBE" show "$TITLE" || fail "show"
wait_for 10 play_current || fail "the page did not come back after restore (see $OUT/window-start.png)"
wait_for 10 grep -q "web view memory level normal" "$LOG" || fail "restoring did not bring the normal memory level back"
cp "$OUT/window-start.png" "$OUT/window-restored.png"

no_page_errors "$LOG"
"$PROBE" close "$TITLE" || fail "close request"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window first impression: 1 passed, 0 failed"
