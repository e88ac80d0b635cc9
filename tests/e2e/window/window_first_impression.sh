#!/usr/bin/env bash
# The window's first impression, run inside xvfb-run + dbus-run-session by CTest:
#   window_first_impression.sh <tolvar> <x11_probe> <output folder>
# A signed-in start: every frame from the first one is dark, the start page is Play (highlighted), and after a
# minimize (the page's button, then an unmap and map as a window manager does) the page shows again.
set -euo pipefail

TOLVAR=$1
PROBE=$2
OUT=$3
TITLE="Tolvar Launcher"
ACCENT=ef3b4d
mkdir -p "$OUT"

WORK=$(mktemp -d)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
DATA=$HOME/.local/share/com.tolvarlauncher.app
mkdir -p -m 700 "$DATA"
printf '{"offline_mode": "alwaysoffline"}' >"$DATA/settings.json"
STEVE=5627dd98-e6be-3c21-b8a8-e92344183641
printf '{"accounts":[{"session_type":"offline","profile":{"id":"%s","name":"Steve"}}],"active_profile_id":"%s"}' \
  "$STEVE" "$STEVE" >"$DATA/auth.json"
chmod 600 "$DATA/auth.json"
LOG=$WORK/launcher.log

fail() {
  echo "FAIL: $*"
  echo "--- launcher log"
  grep -v '^dbus-daemon' "$LOG" | tail -40 || true
  exit 1
}

wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

geometry() { "$PROBE" find "$TITLE"; }
window_mapped() { geometry | grep -q '^mapped'; }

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

# Every frame of the first seconds, window frame included: at most 2 % light pixels (text), never a light
# window.
for i in $(seq 30); do
  "$PROBE" shot "$WORK/frame.png" || fail "screenshot"
  share=$("$PROBE" light "$WORK/frame.png" "$wx" "$wy" "$ww" "$wh")
  if [ "$share" -gt 20 ]; then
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

# Minimized and restored as a window manager does it: unmapped, then mapped again.
"$PROBE" hide "$TITLE" || fail "hide"
sleep 1
"$PROBE" show "$TITLE" || fail "show"
wait_for 10 play_current || fail "the page did not come back after restore (see $OUT/window-start.png)"
cp "$OUT/window-start.png" "$OUT/window-restored.png"

"$PROBE" close "$TITLE" || fail "close request"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window first impression: 1 passed, 0 failed"
