#!/usr/bin/env bash
# The window smoke test, run by CTest
# under with_display.sh (an X server and a D-Bus session of its own):
#   window_smoke.sh <tolvar> <x11_probe> <output folder>
# Starts the launcher on a temporary home, takes screenshots, hands later copies over to it and closes it.
set -euo pipefail
source "$(dirname "$0")/window_lib.sh"

COVER=""
stop_cover_then_clean_up() {
  [ -n "$COVER" ] && kill "$COVER" 2>/dev/null || true
  cleanup
}
trap stop_cover_then_clean_up EXIT

log_has() { grep -qF -- "$1" "$LOG"; }

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!

wait_for 30 window_mapped || fail "the window did not appear"
read -r _ _ _ width height < <("$PROBE" find "$TITLE")
# Inner size 1280 x 800 plus the frame the window draws itself.
[ "$width" -ge 1280 ] && [ "$width" -le 1340 ] && [ "$height" -ge 800 ] && [ "$height" -le 860 ] ||
  fail "window size ${width}x${height}"
# A fresh data folder has no account, so the window shows the sign-in screen; its "Sign in with Microsoft"
# button is the one large area in the accent colour (#ef3b4d).
signed_out_screen() {
  "$PROBE" shot "$OUT/window-sign-in.png" &&
    [ "$("$PROBE" count "$OUT/window-sign-in.png" "$ACCENT")" -ge 4000 ]
}
wait_for 30 signed_out_screen || fail "the window does not show the sign-in screen (see $OUT/window-sign-in.png)"
echo "screenshot: $OUT/window-sign-in.png"

# The window carries the launcher's icon (32 and 256 pixels, mostly opaque: the rounded square).
ICONS=$("$PROBE" icon "$TITLE") || fail "the window has no _NET_WM_ICON"
echo "$ICONS" | awk '$1 == "32x32" && $2 > 500 { ok = 1 } END { exit !ok }' || fail "window icon: $ICONS"
echo "$ICONS" | grep -q '^256x256 ' || fail "window icon: $ICONS"

# The link scheme is registered for the user, with the launcher's icon installed.
DESKTOP=$HOME/.local/share/applications/com.tolvarlauncher.app-handler.desktop
wait_for 10 test -f "$DESKTOP" || fail "no desktop entry"
grep -qxF "Exec=\"$(readlink -f "$TOLVAR")\" %u" "$DESKTOP" || fail "desktop entry Exec: $(grep Exec "$DESKTOP")"
grep -qxF "Icon=com.tolvarlauncher.app" "$DESKTOP" || fail "desktop entry Icon: $(grep Icon "$DESKTOP")"
ICON_FILE=$HOME/.local/share/icons/hicolor/256x256/apps/com.tolvarlauncher.app.png
[ "$(head -c 8 "$ICON_FILE" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no icon at $ICON_FILE"
grep -qxF "x-scheme-handler/tolvar=com.tolvarlauncher.app-handler.desktop" "$HOME/.config/mimeapps.list" ||
  fail "mimeapps.list"
[ "$(stat -c %a "$HOME/.local/share/com.tolvarlauncher.app")" = 700 ] || fail "the data folder is not private"
[ -d "$DATA/instances" ] || fail "no data folder"

# Something else takes the screen and the focus; a second copy brings the launcher forward and ends with 0.
coproc COVER_PROC { "$PROBE" cover; }
COVER=$COVER_PROC_PID
read -r line <&"${COVER_PROC[0]}"
[ "$line" = covering ] || fail "cover window"
"$PROBE" front "$TITLE" >/dev/null && fail "the launcher was in front before the hand-over"
timeout 20 "$TOLVAR" >"$WORK/second.log" 2>&1 || fail "second copy exited with $?: $(cat "$WORK/second.log")"
wait_for 10 "$PROBE" front "$TITLE" || fail "the launcher did not come forward: $("$PROBE" front "$TITLE")"
"$PROBE" shot "$OUT/window-forward.png" || fail "screenshot"
log_has "event deep-link://new-url" && fail "a hand-over without a link emitted a link event"

# A join link handed over becomes the new-link event, once.
LINK='tolvar://join?server=play.example.net:25565&mc=1.20.1&loader=fabric'
timeout 20 "$TOLVAR" "$LINK" || fail "link copy exited with $?"
wait_for 10 log_has "event deep-link://new-url [\"$LINK\"]" || fail "no deep-link://new-url event for the link"
# ... which the running copy hands to the pages as a join.
JOIN='event discord://join {"server":"play.example.net:25565","minecraft_version":"1.20.1","loader":"fabric","via_link":true}'
wait_for 10 log_has "$JOIN" || fail "no discord://join event for the link: $(grep -F 'discord://join' "$LOG")"
timeout 20 "$TOLVAR" "$LINK" --extra || fail "copy with two arguments exited with $?"
timeout 20 "$TOLVAR" "https://example.com/" || fail "copy with a web address exited with $?"
sleep 1
[ "$(grep -cF 'event deep-link://new-url' "$LOG")" -eq 1 ] || fail "other command lines emitted link events"
# A join link naming a private address is no join.
PRIVATE='tolvar://join?server=192.168.1.5:25565&mc=1.20.1&loader=fabric'
timeout 20 "$TOLVAR" "$PRIVATE" || fail "private link copy exited with $?"
wait_for 10 log_has "event deep-link://new-url [\"$PRIVATE\"]" || fail "no deep-link://new-url event for the private link"
sleep 1
[ "$(grep -cF 'event discord://join ' "$LOG")" -eq 1 ] || fail "a private-address link emitted a join"

kill "$COVER" 2>/dev/null || true
# The page's title bar is the window's drag region: a press on its empty middle and a pointer move carry the
# window along (the page asks the host to start the move from the press the host recorded).
read -r _ x0 y0 width height < <("$PROBE" find "$TITLE")
moved() {
  local x1 y1
  read -r _ x1 y1 _ _ < <("$PROBE" find "$TITLE")
  [ "$x1" -ne "$x0" ] && [ "$y1" -ne "$y0" ]
}
# On a loaded machine the page's answer to the press can come after the pointer has moved on: try again.
dragged=""
for _ in 1 2 3; do
  "$PROBE" drag "$TITLE" $((width / 2)) $(((height - 800) / 2 + 18)) 120 80 || fail "drag"
  if wait_for 5 moved; then dragged=1; break; fi
done
[ -n "$dragged" ] || fail "dragging the title bar did not move the window: $("$PROBE" find "$TITLE")"

# Closing the window ends the launcher with 0; the next start is the first copy again.
"$PROBE" close "$TITLE" || fail "close request"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code after its window closed"
no_page_errors "$LOG"

LOG=$WORK/again.log
"$TOLVAR" >"$LOG" 2>&1 &
PID=$!
wait_for 30 window_mapped || fail "the window did not appear on the second start"
"$PROBE" close "$TITLE"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the second start exited with $code"
# A start that cannot resolve its data folder is fatal: the message on standard error and exit code 101.
code=0
env -u HOME -u XDG_DATA_HOME "$TOLVAR" >"$WORK/fatal.log" 2>&1 || code=$?
[ "$code" -eq 101 ] || fail "an unresolvable data folder exited with $code"
grep -q "^failed to initialize application state: app data dir must be resolvable" "$WORK/fatal.log" ||
  fail "fatal message: $(cat "$WORK/fatal.log")"

echo "window smoke: 1 passed, 0 failed"
