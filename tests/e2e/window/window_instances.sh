#!/usr/bin/env bash
# The instances page in the real window (WebKitGTK), run by CTest
# under with_display.sh (an X server and a D-Bus session of its own):
#   window_instances.sh <tolvar> <x11_probe> <output folder>
# A signed-in, always-offline start with three instances (one in a group) and a cached version list: the
# sidebar's Instances link opens the page, "New instance" opens the dialog, and its version select opens.
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$HERE/window_lib.sh" "$@"
seed_offline_account

instance() { # id name version loader group
  local dir=$DATA/instances/$2
  mkdir -p "$dir/mods" "$dir/saves"
  local group=null
  [ -n "$5" ] && group="\"$5\""
  printf '{"id":"%s","name":"%s","minecraft_version":"%s","loader":"%s","loader_version":null,"game_dir":"%s",' \
    "$1" "$2" "$3" "$4" "$dir"
  printf '"java_path":null,"java_args":null,"memory_mb":4096,"window_width":null,"window_height":null,"icon":null,'
  printf '"created_at":1700000000,"last_played":null,"total_playtime_secs":0,"imported":false,"modpack_source":null,'
  printf '"modpack_project_id":null,"modpack_version_id":null,"auto_update_content":false,"group":%s,"notes":null,' "$group"
  printf '"pre_launch_command":null,"post_exit_command":null,"favorite":false}'
}
{
  printf '['
  instance 11111111-1111-4111-8111-111111111111 "Survival" 1.20.1 vanilla ""
  printf ','
  instance 22222222-2222-4222-8222-222222222222 "Modded" 1.20.1 fabric "Mods"
  printf ','
  instance 33333333-3333-4333-8333-333333333333 "Creative" 1.21.1 vanilla ""
  printf ']'
} >"$DATA/instances.json"

# The version list as the last online start left it (an always-offline start reads it from the cache).
manifest='{"latest":{"release":"1.21.1","snapshot":"24w14a"},"versions":['
for entry in "24w14a snapshot" "1.21.1 release" "1.20.1 release" "b1.7.3 old_beta"; do
  set -- $entry
  manifest+="{\"id\":\"$1\",\"type\":\"$2\",\"url\":\"http://127.0.0.1:9/$1.json\",\"time\":\"2024-01-01T00:00:00+00:00\","
  manifest+="\"releaseTime\":\"2024-01-01T00:00:00+00:00\",\"sha1\":\"$(printf %040d 0)\"},"
done
manifest="${manifest%,}]}"
# The cache entry's name is the SHA-1 of its key.
mkdir -p "$DATA/cache/mojang"
printf '{"cached_at":%s,"data":%s}' "$(date +%s)" "$manifest" \
  >"$DATA/cache/mojang/$(printf 'mojang:manifest' | sha1sum | cut -d' ' -f1).json"
click() { "$PROBE" drag "$TITLE" "$1" "$2" 0 0; }

G_MESSAGES_DEBUG=tolvar "$TOLVAR" >"$LOG" 2>&1 &
PID=$!
wait_for 30 window_mapped || fail "the window did not appear"
read -r _ wx wy ww wh < <(geometry)
frame_top=$(((wh - 800) / 2))
frame_left=$(((ww - 1280) / 2))

# A sidebar link is current when its slot carries the accent (bar and icon). The links are 52 px apart, the
# first (Play) centred 153 px below the top of the page, then Explore mods and Instances.
link_y() { echo $((frame_top + 153 + $1 * 52)); }
current() { # slot file
  "$PROBE" shot "$2" &&
    [ "$("$PROBE" count "$2" "$ACCENT" "$((wx + frame_left))" "$((wy + $(link_y "$1") - 24))" 72 48)" -ge 40 ]
}
wait_for 30 current 0 "$OUT/window-instances-start.png" ||
  fail "the start page did not show (see $OUT/window-instances-start.png)"

click $((frame_left + 36)) "$(link_y 2)" || fail "click on Instances"
wait_for 15 current 2 "$OUT/window-instances.png" ||
  fail "the Instances link did not become current (see $OUT/window-instances.png)"
# The page lists the three instances in two groups ("Mods" and "Ungrouped" above the cards). Below the offline
# banner, the header panel's "New instance" button (accent) sits at the right end of the panel.
sleep 1
"$PROBE" shot "$OUT/window-instances.png" || fail "screenshot"
new_button() { "$PROBE" count "$1" "$ACCENT" "$((wx + frame_left + 1105))" "$((wy + frame_top + 200))" 110 36; }
button=$(new_button "$OUT/window-instances.png")
[ "$button" -ge 300 ] || fail "no New instance button ($button accent pixels, see $OUT/window-instances.png)"
echo "screenshot: $OUT/window-instances.png"

# The dialog lays a dark backdrop over the page: the button's accent is gone.
click $((frame_left + 1160)) $((frame_top + 218)) || fail "click on New instance"
dialog_open() {
  "$PROBE" shot "$OUT/window-instances-new.png" && [ "$(new_button "$OUT/window-instances-new.png")" -lt 50 ]
}
wait_for 10 dialog_open || fail "the New instance dialog did not open (see $OUT/window-instances-new.png)"

# The version select is the dialog's second field; it opens a list of exactly the two releases (no snapshot, no
# old beta) in GTK's dark look: three rows ("Select a version", 1.21.1, 1.20.1), the two unselected ones on the
# dark menu colour, and no row below them.
MENU=2d2d2d
click $((frame_left + 640)) $((frame_top + 331)) || fail "click on the version select"
list_open() {
  "$PROBE" shot "$OUT/window-instances-versions.png" &&
    [ "$("$PROBE" count "$OUT/window-instances-versions.png" "$MENU" "$((wx + frame_left + 420))" "$((wy + frame_top + 358))" 420 56)" -ge 6000 ]
}
wait_for 10 list_open || fail "the version list did not open dark (see $OUT/window-instances-versions.png)"
below=$("$PROBE" count "$OUT/window-instances-versions.png" "$MENU" "$((wx + frame_left + 420))" "$((wy + frame_top + 428))" 420 18)
[ "$below" -lt 100 ] || fail "the version list has more than the releases (see $OUT/window-instances-versions.png)"
echo "screenshot: $OUT/window-instances-versions.png"
# A press on the dialog's title closes the list.
click $((frame_left + 465)) $((frame_top + 156)) || fail "click on the dialog title"
sleep 0.5

"$PROBE" close "$TITLE" || fail "close request"
exited() { ! kill -0 "$PID" 2>/dev/null; }
wait_for 20 exited || fail "the launcher did not exit after its window closed"
code=0
wait "$PID" || code=$?
PID=""
[ "$code" -eq 0 ] || fail "the launcher exited with $code"
echo "window instances: 1 passed, 0 failed"
