#!/usr/bin/env bash
# The window benchmark, run under tests/e2e/window/with_display.sh:
#   window_bench.sh <tolvar> <bare_webkit_window> <x11_probe> [<bench_window_host> <node>]
# Starts the launcher window (1280x800) on the sign-in screen (fresh data folder) and the home page (an offline
# account and one instance stored), and, in the same run, a bare WebKitGTK window of the same library, size and
# acceleration policy showing one small page. With the window host and node given, also the content page: the home
# page's window (that host, its outside addresses at a loopback fake Modrinth) opens "Explore mods" from the
# sidebar and shows a page of search results. With node and web/node_modules, also the framework floor: the bare
# window showing a static export of the site's own Next.js and React with one button shown after hydration
# (bench/window_floor), the least the web stack costs before any of the launcher's pages. For each: time to the
# window's first frame with light pixels (the bare window's unpainted white view counts: it is when the window
# shows, not its page), time to its content (sign-in: the sign-in button; home: the Play button and the Servers
# tab; content: the results' Install buttons, also timed from the click; the bare window: its page painted, that is
# its first paint), processor use of the whole process tree over 10 s (WINDOW_BENCH_IDLE_SECONDS) after settling
# for 5 s (WINDOW_BENCH_SETTLE_SECONDS), and PSS and RSS (smaps_rollup) of that tree and of its processes (UI,
# web, network), the median of WINDOW_BENCH_SAMPLES samples (default 5) spread over that span. PSS shares each page among the processes mapping it, so it moves with other
# WebKit processes on the machine; RSS counts every mapped page in full and does not. The windows run on one set of
# the processors this script may use, the probe and everything else of the script (the fake included) on another,
# so watching the screen takes nothing from the window: by default the last processor for the probe and the rest
# for the window, or WINDOW_BENCH_WINDOW_CPUS and WINDOW_BENCH_PROBE_CPUS (taskset lists). The floor's site is built
# in a folder of its own inside WINDOW_BENCH_FLOOR_DIR (default: the script's temporary folder), never inside web/. The scenes run in
# rotating order over WINDOW_BENCH_ROUNDS rounds (default 3); the medians and their ratios are printed with the
# targets, the content time (the first interactive page) also against the bare window's first paint. It judges
# nothing and fails only when it cannot measure.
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
# footprint_kb <pid>: "<tree> <ui> <web> <network>" PSS, then the same four RSS, in kB; the UI process is <pid>.
footprint_kb() {
  local p pss rss name
  local -a f=(0 0 0 0 0 0 0 0)
  for p in $(tree "$1"); do
    read -r pss rss < <(awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} END {print p + 0, r + 0}' /proc/"$p"/smaps_rollup 2>/dev/null ||
      echo 0 0)
    f[0]=$((f[0] + pss)) f[4]=$((f[4] + rss))
    name=$(cat /proc/"$p"/comm 2>/dev/null || true)
    if [ "$p" = "$1" ]; then
      f[1]=$((f[1] + pss)) f[5]=$((f[5] + rss))
    elif [ "${name#WebKitWebProces}" != "$name" ]; then
      f[2]=$((f[2] + pss)) f[6]=$((f[6] + rss))
    elif [ "${name#WebKitNetworkPr}" != "$name" ]; then
      f[3]=$((f[3] + pss)) f[7]=$((f[7] + rss))
    fi
  done
  echo "${f[*]}"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
# shellcheck disable=SC2086
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# cpu_list <taskset list>: its processors, one a line ("4-6,9" gives 4 5 6 9).
cpu_list() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# measure <title> <kind> <command...>: sets FIRST_MS CONTENT_MS NAV_MS IDLE_PCT and the PSS and RSS figures
# PSS_MB UI_MB WEB_MB NET_MB RSS_MB UI_RSS WEB_RSS NET_RSS (medians of SAMPLES samples) and PSS_RANGE. The command
# runs on the window's processors; the probe watches the screen from the script's own ones in one process every
# 10 ms (its `watch` kinds text, signin, home, results). With NAVIGATE and NAV_SHOWN set (a command and a kind),
# once the content shows it runs NAVIGATE (once more after 2 s without effect) and times until NAV_SHOWN holds
# (NAV_MS), then settles there.
measure() {
  local title=$1 kind=$2 start seen
  shift 2
  start=$(now_ms)
  "${ON_WINDOW_CPUS[@]}" "$@" >"$WORK/out.log" 2>&1 &
  PID=$!
  seen=$("$PROBE" watch "$title" "$start" 60000 "$kind") ||
    { echo "no content in $title within 60 s"; tail -20 "$WORK/out.log"; exit 1; }
  FIRST_MS=$(awk '$1 == "first" { print $2 }' <<<"$seen")
  CONTENT_MS=$(awk '$1 == "content" { print $2 }' <<<"$seen")
  NAV_MS=""
  if [ -n "${NAVIGATE:-}" ]; then
    local from
    read -r _ x y w h < <("$PROBE" find "$title")
    from=$(now_ms)
    "$NAVIGATE" "$x" "$y" "$w" "$h"
    # A click the page was not ready for is made once more.
    if ! seen=$("$PROBE" watch "$title" "$from" 2000 "$NAV_SHOWN"); then
      "$NAVIGATE" "$x" "$y" "$w" "$h"
      seen=$("$PROBE" watch "$title" "$from" 30000 "$NAV_SHOWN") ||
        { echo "$NAV_SHOWN did not show within 30 s"; tail -20 "$WORK/out.log"; exit 1; }
    fi
    NAV_MS=$(awk '$1 == "content" { print $2 }' <<<"$seen")
    CONTENT_MS=$((from - start + NAV_MS))
  fi
  sleep "$SETTLE"
  # The footprint is sampled across the idle span, by this script on its own processors; the span's length is
  # measured, so the sampling's own time does not count as idle time.
  local t0 t1 w0 w1 i j gap
  local -a kb samples=("" "" "" "" "" "" "" "")
  gap=$(awk -v n="$SAMPLES" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.3f", s / n }')
  w0=$(now_ms)
  t0=$(cpu_ticks "$PID")
  for i in $(seq "$SAMPLES"); do
    sleep "$gap"
    read -r -a kb < <(footprint_kb "$PID")
    for j in 0 1 2 3 4 5 6 7; do samples[j]+=" ${kb[j]}"; done
  done
  t1=$(cpu_ticks "$PID")
  w1=$(now_ms)
  IDLE_PCT=$(awk -v d=$((t1 - t0)) -v hz="$TICKS" -v ms=$((w1 - w0)) 'BEGIN { printf "%.1f", d * 100 / hz / (ms / 1000) }')
  for j in 0 1 2 3 4 5 6 7; do kb[j]=$(median "${samples[j]}"); done
  PSS_MB=$(mb "${kb[0]}") UI_MB=$(mb "${kb[1]}") WEB_MB=$(mb "${kb[2]}") NET_MB=$(mb "${kb[3]}")
  RSS_MB=$(mb "${kb[4]}") UI_RSS=$(mb "${kb[5]}") WEB_RSS=$(mb "${kb[6]}") NET_RSS=$(mb "${kb[7]}")
  # shellcheck disable=SC2086
  PSS_RANGE=$(printf '%s\n' ${samples[0]} | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.0f-%.0f", lo / 1024, hi / 1024 }')
  "$PROBE" close "$title" || true
  wait "$PID" 2>/dev/null || true
  PID=""
}

# open_content <x> <y> <w> <h>: clicks "Explore mods" in the sidebar.
open_content() { "$PROBE" drag "$TITLE" $((($3 - 1280) / 2 + 35)) $((($4 - 800) / 2 + 205)) 0 0; }

# fresh_data <scene>: a data folder that is always offline; for "home" also the offline account Steve and one
# instance; for "content" the same, online (its outside addresses are the fake's or closed).
fresh_data() {
  fresh_data_folder
  [ "$1" = home ] || [ "$1" = content ] || return 0
  seed_offline_account
  seed_instance "Bench World" "$DATA/instances/Bench-World"
  [ "$1" = content ] || return 0
  printf '{}' >"$DATA/settings.json"
}

ROUNDS=${WINDOW_BENCH_ROUNDS:-3}
SAMPLES=${WINDOW_BENCH_SAMPLES:-5}
SETTLE=${WINDOW_BENCH_SETTLE_SECONDS:-5}
IDLE_SECONDS=${WINDOW_BENCH_IDLE_SECONDS:-10}
# The window's processors and the probe's: by default the last one this script may use for the probe (and the
# script's other helpers), the others for the window.
mapfile -t ALLOWED < <(cpu_list "$(taskset -pc $$ | sed 's/.*: //')")
WINDOW_CPUS=${WINDOW_BENCH_WINDOW_CPUS:-}
PROBE_CPUS=${WINDOW_BENCH_PROBE_CPUS:-}
if [ -z "$WINDOW_CPUS" ] && [ -z "$PROBE_CPUS" ] && [ "${#ALLOWED[@]}" -ge 2 ]; then
  PROBE_CPUS=${ALLOWED[-1]}
  WINDOW_CPUS=$(
    IFS=,
    echo "${ALLOWED[*]:0:${#ALLOWED[@]}-1}"
  )
fi
ON_WINDOW_CPUS=() ON_PROBE_CPUS=()
[ -z "$WINDOW_CPUS" ] || ON_WINDOW_CPUS=(taskset -c "$WINDOW_CPUS")
[ -z "$PROBE_CPUS" ] || ON_PROBE_CPUS=(taskset -c "$PROBE_CPUS")
echo "windows on processors ${WINDOW_CPUS:-(any)}, the probe and the script's helpers on ${PROBE_CPUS:-(any)}"
FAKE_PID="" FLOOR_BUILD=""
bench_cleanup() {
  [ -z "$FAKE_PID" ] || kill "$FAKE_PID" 2>/dev/null || true
  [ -z "$FLOOR_BUILD" ] || rm -rf "$FLOOR_BUILD"
  cleanup
}
trap bench_cleanup EXIT
SCENES=(bare signin home)
HOST=${4:-}
NODE=${5:-}
if [ -n "$HOST" ] && [ -n "$NODE" ]; then
  # The fake lives for the whole run and ends by itself should this script be killed.
  "${ON_PROBE_CPUS[@]}" "$NODE" "$(cd "$(dirname "$0")" && pwd)/window_modrinth_fake.mjs" "$WORK/endpoints.json" \
    >"$WORK/fake.log" 2>&1 &
  FAKE_PID=$!
  wait_for 30 grep -q '^ready' "$WORK/fake.log" || { cat "$WORK/fake.log"; echo "the fake Modrinth did not start"; exit 1; }
  SCENES+=(content)
else
  echo "content scene skipped: no window host and node given"
fi
# The framework floor: the bare window showing a static export of the site's own web stack (its Next.js and
# React, from web/node_modules) holding nothing but one button shown after hydration, as the first screen is.
WEB_DIR=$(cd "$(dirname "$0")/../web" && pwd)
if [ -n "$NODE" ] && [ -f "$WEB_DIR/node_modules/next/dist/bin/next" ]; then
  # Built outside web/ (a file made there would count as a change of the site), with web/'s packages linked in and
  # the bundler's root the folder holding both.
  mkdir -p "${WINDOW_BENCH_FLOOR_DIR:-$WORK}"
  FLOOR_BUILD=$(mktemp -d -p "$(cd "${WINDOW_BENCH_FLOOR_DIR:-$WORK}" && pwd)" window-floor.XXXXXX)
  FLOOR_ROOT=$FLOOR_BUILD
  while [ "$FLOOR_ROOT" != / ] && [ "${WEB_DIR#"$FLOOR_ROOT"/}" = "$WEB_DIR" ]; do FLOOR_ROOT=$(dirname "$FLOOR_ROOT"); done
  cp -r "$(cd "$(dirname "$0")" && pwd)/window_floor/." "$FLOOR_BUILD/"
  ln -s "$WEB_DIR/node_modules" "$FLOOR_BUILD/node_modules"
  if (cd "$FLOOR_BUILD" && TOLVAR_FLOOR_ROOT="$FLOOR_ROOT" NEXT_TELEMETRY_DISABLED=1 \
    "$NODE" "$WEB_DIR/node_modules/next/dist/bin/next" build >"$WORK/floor-build.log" 2>&1); then
    cp -r "$FLOOR_BUILD/out" "$WORK/floor-site"
    SCENES+=(floor)
  else
    tail -20 "$WORK/floor-build.log"
    echo "floor scene skipped: its site did not build"
  fi
  rm -rf "$FLOOR_BUILD"
  FLOOR_BUILD=""
else
  echo "floor scene skipped: no node or no web/node_modules"
fi
# From here on this script and what it starts (the probe among them) keep off the window's processors.
[ -z "$PROBE_CPUS" ] || taskset -pc "$PROBE_CPUS" $$ >/dev/null
declare -A FIRST CONTENT NAV IDLE PSS UI WEB NET RSS UIR WEBR NETR
# scene <name>: one measurement, appended to the scene's lists.
scene() {
  fresh_data "$1"
  NAVIGATE="" NAV_SHOWN=""
  case $1 in
    bare) measure "Bare WebKitGTK" text "$BARE" "Bare WebKitGTK" ;;
    floor) measure "Bare WebKitGTK" signin "$BARE" "Bare WebKitGTK" "$WORK/floor-site" ;;
    signin) measure "Tolvar Launcher" signin "$TOLVAR" ;;
    home) measure "Tolvar Launcher" home "$TOLVAR" ;;
    content)
      NAVIGATE=open_content NAV_SHOWN=results
      measure "Tolvar Launcher" home "$HOST" --endpoints "$WORK/endpoints.json"
      ;;
  esac
  FIRST[$1]+=" $FIRST_MS" CONTENT[$1]+=" $CONTENT_MS" IDLE[$1]+=" $IDLE_PCT"
  [ -z "$NAV_MS" ] || NAV[$1]+=" $NAV_MS"
  PSS[$1]+=" $PSS_MB" UI[$1]+=" $UI_MB" WEB[$1]+=" $WEB_MB" NET[$1]+=" $NET_MB"
  RSS[$1]+=" $RSS_MB" UIR[$1]+=" $UI_RSS" WEBR[$1]+=" $WEB_RSS" NETR[$1]+=" $NET_RSS"
  printf '  %-7s content %5s ms%s, PSS %4s MB (%s samples %s; UI %s, web %s, network %s), RSS %4s MB (UI %s, web %s, network %s)\n' \
    "$1" "$CONTENT_MS" "${NAV_MS:+ ($NAV_MS ms after the click)}" "$PSS_MB" "$SAMPLES" "$PSS_RANGE" "$UI_MB" "$WEB_MB" \
    "$NET_MB" "$RSS_MB" "$UI_RSS" "$WEB_RSS" "$NET_RSS"
}
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  for i in $(seq 0 $((${#SCENES[@]} - 1))); do scene "${SCENES[$(((round - 1 + i) % ${#SCENES[@]}))]}"; done
done
row() {
  local -n list=$2
  local line scene
  line=$(printf '%-30s' "$1")
  for scene in "${SCENES[@]}"; do line+=$(printf ' %12s' "$(median "${list[$scene]}")"); done
  echo "$line"
}
header=$(printf 'medians of %-19s' "$ROUNDS rounds")
declare -A LABEL=([bare]="bare webkit" [floor]="floor" [signin]="sign-in" [home]=home [content]=content)
for scene in "${SCENES[@]}"; do header+=$(printf ' %12s' "${LABEL[$scene]}"); done
echo "$header"
row "window shown (ms)" FIRST
row "content shown (ms)" CONTENT
[ -z "${NAV[content]:-}" ] || printf '%-30s %12s (content)\n' "  results after the click (ms)" "$(median "${NAV[content]}")"
row "idle CPU over $IDLE_SECONDS s (%)" IDLE
row "PSS of the tree (MB)" PSS
row "  UI process (MB)" UI
row "  web process (MB)" WEB
row "  network process (MB)" NET
row "RSS of the tree (MB)" RSS
row "  UI process (MB)" UIR
row "  web process (MB)" WEBR
row "  network process (MB)" NETR
awk -v bc="$(median "${CONTENT[bare]}")" -v bi="$(median "${IDLE[bare]}")" -v bp="$(median "${PSS[bare]}")" \
  -v br="$(median "${RSS[bare]}")" \
  -v sc="$(median "${CONTENT[signin]}")" -v si="$(median "${IDLE[signin]}")" -v sp="$(median "${PSS[signin]}")" \
  -v sr="$(median "${RSS[signin]}")" \
  -v hc="$(median "${CONTENT[home]}")" -v hi="$(median "${IDLE[home]}")" -v hp="$(median "${PSS[home]}")" \
  -v hr="$(median "${RSS[home]}")" \
  -v fc="$(median "${CONTENT[floor]:-0}")" -v fp="$(median "${PSS[floor]:-0}")" -v fr="$(median "${RSS[floor]:-0}")" \
  -v cp="$(median "${PSS[content]:-0}")" -v cr="$(median "${RSS[content]:-0}")" -v ci="$(median "${IDLE[content]:-0}")" 'BEGIN {
  bc = bc > 0 ? bc : 1; bp = bp > 0 ? bp : 1; br = br > 0 ? br : 1
  printf "first interactive page / bare first paint (%d ms): sign-in %d ms %.2fx, home %d ms %.2fx (target 2x)\n", \
    bc, sc, sc / bc, hc, hc / bc
  printf "idle CPU above baseline: sign-in %.1f, home %.1f %% of a core (target 1 %%)\n", si - bi, hi - bi
  printf "PSS / baseline: sign-in %.2fx, home %.2fx (target 1.25x)\n", sp / bp, hp / bp
  printf "RSS / baseline: sign-in %.2fx, home %.2fx\n", sr / br, hr / br
  if (fp > 0)
    printf "framework floor (Next.js + React, one hydrated button): shown at %d ms %.2fx, PSS %.2fx, RSS %.2fx the bare window\n", \
      fc, fc / bc, fp / bp, fr / br
  if (cp > 0)
    printf "content page: PSS %.2fx, RSS %.2fx the baseline, idle CPU %.1f %% of a core above it\n", cp / bp, cr / br,
      ci - bi
  printf "%sfirst interactive page <= 2x the bare window'"'"'s first paint\n", sc / bc <= 2 && hc / bc <= 2 ? "" : "not yet: "
  printf "%swindow PSS <= 1.25x the like-for-like bare window\n", sp / bp <= 1.25 && hp / bp <= 1.25 ? "" : "not yet: "
}'
