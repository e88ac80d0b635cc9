#!/usr/bin/env bash
# The window benchmark, run under xvfb-run + dbus-run-session:
#   window_bench.sh <tolvar> <bare_webkit_window> <x11_probe>
# Starts the launcher window (fresh data folder: the sign-in screen, 1440x900) and, in the same run, a bare
# WebKitGTK window of the same library and the same acceleration policy showing one small page. For each: time
# to the first non-blank frame, time to its content (the launcher: the sign-in button; the bare window: its
# text), processor use of the whole process tree over 10 s after settling, and PSS (smaps_rollup) of that tree.
# The two run in alternating order over WINDOW_BENCH_ROUNDS rounds (default 3); the medians and their ratios
# are printed with the targets. It judges nothing and fails only when it cannot measure.
set -euo pipefail

TOLVAR=$1
BARE=$2
PROBE=$3
WORK=$(mktemp -d)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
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
pss_kb() {
  local sum=0 p v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# measure <title> <content test> <command...>: sets FIRST_MS CONTENT_MS IDLE_PCT PSS_MB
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
  PSS_MB=$(awk -v k="$(pss_kb "$PID")" 'BEGIN { printf "%.0f", k / 1024 }')
  "$PROBE" close "$title" || true
  wait "$PID" 2>/dev/null || true
  PID=""
}

sign_in_shown() { [ "$("$PROBE" count "$1" ef3b4d "$2" "$3" "$4" "$5")" -ge 4000 ]; }
text_shown() { [ "$("$PROBE" light "$1" "$2" "$3" "$4" "$5")" -gt 0 ]; }

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p -m 700 "$HOME/.local/share/com.tolvarlauncher.app"
printf '{"offline_mode": "alwaysoffline"}' >"$HOME/.local/share/com.tolvarlauncher.app/settings.json"

ROUNDS=${WINDOW_BENCH_ROUNDS:-3}
declare -a L_FIRST L_CONTENT L_IDLE L_PSS B_FIRST B_CONTENT B_IDLE B_PSS
ours() {
  measure "Tolvar Launcher" sign_in_shown "$TOLVAR"
  L_FIRST+=("$FIRST_MS") L_CONTENT+=("$CONTENT_MS") L_IDLE+=("$IDLE_PCT") L_PSS+=("$PSS_MB")
}
bare() {
  measure "Bare WebKitGTK" text_shown "$BARE" "Bare WebKitGTK"
  B_FIRST+=("$FIRST_MS") B_CONTENT+=("$CONTENT_MS") B_IDLE+=("$IDLE_PCT") B_PSS+=("$PSS_MB")
}
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then bare; ours; else ours; bare; fi
  echo "round $round: launcher content ${L_CONTENT[-1]} ms, PSS ${L_PSS[-1]} MB; bare content ${B_CONTENT[-1]} ms, PSS ${B_PSS[-1]} MB"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
LF=$(median "${L_FIRST[@]}") LC=$(median "${L_CONTENT[@]}") LI=$(median "${L_IDLE[@]}") LP=$(median "${L_PSS[@]}")
BF=$(median "${B_FIRST[@]}") BC=$(median "${B_CONTENT[@]}") BI=$(median "${B_IDLE[@]}") BP=$(median "${B_PSS[@]}")

printf 'medians of %s rounds   %12s %12s\n' "$ROUNDS" "launcher" "bare webkit"
printf '%-28s %12s %12s\n' "first non-blank frame (ms)" "$LF" "$BF"
printf '%-28s %12s %12s\n' "content shown (ms)" "$LC" "$BC"
printf '%-28s %12s %12s\n' "idle CPU over 10 s (%)" "$LI" "$BI"
printf '%-28s %12s %12s\n' "PSS of the tree (MB)" "$LP" "$BP"
awk -v c="$LC" -v bc="$BC" -v i="$LI" -v bi="$BI" -v p="$LP" -v bp="$BP" 'BEGIN {
  printf "content / baseline content: %.2fx (target 1.3x)\n", c / (bc > 0 ? bc : 1)
  printf "idle CPU above baseline: %.1f %% of a core (target 1 %%)\n", i - bi
  printf "PSS / baseline: %.2fx (target 1.25x)\n", p / (bp > 0 ? bp : 1)
}'
