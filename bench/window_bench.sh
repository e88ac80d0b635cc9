#!/usr/bin/env bash
# The window benchmark, run under tests/e2e/window/with_display.sh:
#   window_bench.sh <tolvar> <bare_webkit_window> <x11_probe>
# Starts the launcher window (1280x800) on two screens, the sign-in screen (fresh data folder) and the home page
# (an offline account and one instance stored), and, in the same run, a bare WebKitGTK window of the same
# library, size and acceleration policy showing one small page. For each: time to the first non-blank frame,
# time to its content (sign-in: the sign-in button; home: the Play button and the Servers tab; the bare window:
# its text), processor use of the whole process tree over 10 s after settling, and PSS (smaps_rollup) of that
# tree and of its processes (UI, web, network). The three run in rotating order over WINDOW_BENCH_ROUNDS rounds
# (default 3); the medians and their ratios are printed with the targets, the content time (the first interactive
# page) also against the bare window's first frame. It judges nothing and fails only when
# it cannot measure.
set -euo pipefail

BARE=$2
# shellcheck source=../tests/e2e/window/window_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/../tests/e2e/window/window_lib.sh" "$1" "$3"
TICKS=$(getconf CLK_TCK)

now_ms() { date +%s%3N; }
tree() {
  local pids=$1 p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do pids="$pids $(tree "$p")"; done
  echo "$pids"
}
cpu_ticks() {
  local sum=0 p
  for p in $(tree "$1"); do
    [ -r /proc/"$p"/stat ] || continue
    read -r -a f < <(sed 's/.*) //' /proc/"$p"/stat)
    sum=$((sum + f[11] + f[12]))
  done
  echo "$sum"
}
# pss_kb <pid>: "<tree> <ui> <web> <network>" in kB; the UI process is <pid> itself.
pss_kb() {
  local p v name tree=0 ui=0 web=0 net=0
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    v=${v:-0}
    tree=$((tree + v))
    name=$(cat /proc/"$p"/comm 2>/dev/null || true)
    if [ "$p" = "$1" ]; then
      ui=$((ui + v))
    elif [ "${name#WebKitWebProces}" != "$name" ]; then
      web=$((web + v))
    elif [ "${name#WebKitNetworkPr}" != "$name" ]; then
      net=$((net + v))
    fi
  done
  echo "$tree $ui $web $net"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# measure <title> <content test> <command...>: sets FIRST_MS CONTENT_MS IDLE_PCT PSS_MB UI_MB WEB_MB NET_MB
measure() {
  local title=$1 content=$2
  shift 2
  local start first="" done="" shot=$WORK/shot.png
  start=$(now_ms)
  "$@" >"$WORK/out.log" 2>&1 &
  PID=$!
  while [ $(($(now_ms) - start)) -lt 60000 ]; do
    if "$PROBE" find "$title" 2>/dev/null | grep -q '^mapped' && "$PROBE" shot "$shot"; then
      read -r _ x y w h < <("$PROBE" find "$title")
      if [ -z "$first" ] && [ "$("$PROBE" light "$shot" "$x" "$y" "$w" "$h")" -gt 0 ]; then first=$(($(now_ms) - start)); fi
      if [ -n "$first" ] && "$content" "$shot" "$x" "$y" "$w" "$h"; then done=$(($(now_ms) - start)); break; fi
    fi
    sleep 0.05
  done
  [ -n "$done" ] || { echo "no content in $title within 60 s"; cat "$WORK/out.log" | tail -20; exit 1; }
  sleep 5
  local t0 t1
  t0=$(cpu_ticks "$PID")
  sleep 10
  t1=$(cpu_ticks "$PID")
  FIRST_MS=$first
  CONTENT_MS=$done
  IDLE_PCT=$(awk -v d=$((t1 - t0)) -v hz="$TICKS" 'BEGIN { printf "%.1f", d * 100 / hz / 10 }')
  local tree_kb ui_kb web_kb net_kb
  read -r tree_kb ui_kb web_kb net_kb < <(pss_kb "$PID")
  PSS_MB=$(mb "$tree_kb") UI_MB=$(mb "$ui_kb") WEB_MB=$(mb "$web_kb") NET_MB=$(mb "$net_kb")
  "$PROBE" close "$title" || true
  wait "$PID" 2>/dev/null || true
  PID=""
}

sign_in_shown() { [ "$("$PROBE" count "$1" ef3b4d "$2" "$3" "$4" "$5")" -ge 4000 ]; }
# The Play button and the active Servers tab of the selected instance, left of the middle of the page.
home_shown() { [ "$("$PROBE" count "$1" ef3b4d "$2" "$3" $(($4 / 2)) "$5")" -ge 3000 ]; }
text_shown() { [ "$("$PROBE" light "$1" "$2" "$3" "$4" "$5")" -gt 0 ]; }

# fresh_data <scene>: a data folder that is always offline; for "home" also the offline account Steve and one
# instance.
fresh_data() {
  fresh_data_folder
  [ "$1" = home ] || return 0
  seed_offline_account
  seed_instance "Bench World" "$DATA/instances/Bench-World"
}

ROUNDS=${WINDOW_BENCH_ROUNDS:-3}
SCENES=(bare signin home)
declare -A FIRST CONTENT IDLE PSS UI WEB NET
# scene <name>: one measurement, appended to the scene's lists.
scene() {
  fresh_data "$1"
  case $1 in
    bare) measure "Bare WebKitGTK" text_shown "$BARE" "Bare WebKitGTK" ;;
    signin) measure "Tolvar Launcher" sign_in_shown "$TOLVAR" ;;
    home) measure "Tolvar Launcher" home_shown "$TOLVAR" ;;
  esac
  FIRST[$1]+=" $FIRST_MS" CONTENT[$1]+=" $CONTENT_MS" IDLE[$1]+=" $IDLE_PCT" PSS[$1]+=" $PSS_MB"
  UI[$1]+=" $UI_MB" WEB[$1]+=" $WEB_MB" NET[$1]+=" $NET_MB"
  printf '  %-7s content %5s ms, PSS %4s MB (UI %s, web %s, network %s)\n' "$1" "$CONTENT_MS" "$PSS_MB" \
    "$UI_MB" "$WEB_MB" "$NET_MB"
}
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  for i in 0 1 2; do scene "${SCENES[$(((round - 1 + i) % 3))]}"; done
done
# shellcheck disable=SC2086
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() {
  local -n list=$2
  printf '%-28s %12s %12s %12s\n' "$1" "$(median "${list[bare]}")" "$(median "${list[signin]}")" \
    "$(median "${list[home]}")"
}
printf 'medians of %s rounds   %12s %12s %12s\n' "$ROUNDS" "bare webkit" "sign-in" "home"
row "first non-blank frame (ms)" FIRST
row "content shown (ms)" CONTENT
row "idle CPU over 10 s (%)" IDLE
row "PSS of the tree (MB)" PSS
row "  UI process (MB)" UI
row "  web process (MB)" WEB
row "  network process (MB)" NET
awk -v bc="$(median "${CONTENT[bare]}")" -v bf="$(median "${FIRST[bare]}")" -v bi="$(median "${IDLE[bare]}")" -v bp="$(median "${PSS[bare]}")" \
  -v sc="$(median "${CONTENT[signin]}")" -v si="$(median "${IDLE[signin]}")" -v sp="$(median "${PSS[signin]}")" \
  -v hc="$(median "${CONTENT[home]}")" -v hi="$(median "${IDLE[home]}")" -v hp="$(median "${PSS[home]}")" 'BEGIN {
  bc = bc > 0 ? bc : 1; bp = bp > 0 ? bp : 1; bf = bf > 0 ? bf : 1
  printf "first interactive page / bare first paint (%d ms): sign-in %d ms %.2fx, home %d ms %.2fx (target 2x)\n", \
    bf, sc, sc / bf, hc, hc / bf
  printf "content / baseline content: sign-in %.2fx, home %.2fx (target 1.3x)\n", sc / bc, hc / bc
  printf "idle CPU above baseline: sign-in %.1f, home %.1f %% of a core (target 1 %%)\n", si - bi, hi - bi
  printf "PSS / baseline: sign-in %.2fx, home %.2fx (target 1.25x)\n", sp / bp, hp / bp
  met = sp / bp <= 1.25 && hp / bp <= 1.25 && sc / bc <= 1.3 && hc / bc <= 1.3
  printf "%swindow PSS <= 1.25x and content <= 1.3x the like-for-like bare window\n", met ? "" : "not yet: "
}'
