# What the window scripts (and bench/window_bench.sh) share, sourced with the script's arguments: <tolvar>
# <x11_probe> [<output folder>]. Sets TOLVAR, PROBE, OUT, TITLE, ACCENT, a temporary HOME under WORK (removed on
# exit, with the launcher in PID stopped), DATA (the data folder, always offline) and LOG, and the helpers below.
set -euo pipefail

TOLVAR=$1
PROBE=$2
OUT=${3:-}
TITLE="Tolvar Launcher"
ACCENT=ef3b4d
[ -z "$OUT" ] || mkdir -p "$OUT"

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
# A fresh data folder holding only its settings. The connectivity monitor would probe the real services at
# start-up; always offline sends nothing.
fresh_data_folder() {
  rm -rf "$DATA" "$HOME/.cache"
  mkdir -p -m 700 "$DATA"
  printf '{"offline_mode": "alwaysoffline"}' >"$DATA/settings.json"
}
fresh_data_folder
LOG=$WORK/launcher.log

# Stores the offline account Steve as the active one.
seed_offline_account() {
  local steve=5627dd98-e6be-3c21-b8a8-e92344183641
  printf '{"accounts":[{"session_type":"offline","profile":{"id":"%s","name":"Steve"}}],"active_profile_id":"%s"}' \
    "$steve" "$steve" >"$DATA/auth.json"
  chmod 600 "$DATA/auth.json"
}

# seed_instance <name> <game folder>: stores one vanilla 1.20.1 instance as the only one.
seed_instance() {
  mkdir -p "$2"
  cat >"$DATA/instances.json" <<JSON
[{"id":"6b1f0c3e-2f7a-4d8e-9a51-0c6f1e2d3b4a","name":"$1","minecraft_version":"1.20.1",
  "loader":"vanilla","loader_version":null,"game_dir":"$2","java_path":null,"java_args":null,
  "memory_mb":2048,"window_width":null,"window_height":null,"icon":null,"created_at":1700000000,
  "last_played":null,"total_playtime_secs":0,"imported":false,"modpack_source":null,"modpack_project_id":null,
  "modpack_version_id":null,"auto_update_content":false,"group":null,"notes":null,"pre_launch_command":null,
  "post_exit_command":null,"favorite":false}]
JSON
}

fail() {
  echo "FAIL: $*"
  echo "--- launcher log"
  grep -v '^dbus-daemon' "$LOG" | tail -40 || true
  # Where the main threads of a launcher that is still running and of its web process stand, when a debugger
  # is at hand.
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null && command -v gdb >/dev/null; then
    local p
    for p in "$PID" $(pgrep -P "$PID" WebKitWebProces || true); do
      echo "--- main thread of $(cat /proc/"$p"/comm 2>/dev/null) ($p)"
      timeout 60 gdb -q -batch -p "$p" -ex "thread apply 1 bt 40" 2>/dev/null | grep -E '^(Thread|#)' |
        cut -c1-200 || true
    done
  fi
  exit 1
}

# Polls a command for up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# no_page_errors <log>: fails when the page reported a script error (an uncaught exception, a hydration that did
# not match the exported HTML) in a launcher log written with debug messages on.
no_page_errors() {
  if grep -q "CONSOLE JS ERROR" "$1"; then fail "the page reported an error: $(grep -m1 "CONSOLE JS ERROR" "$1")"; fi
}

geometry() { "$PROBE" find "$TITLE"; }
window_mapped() { geometry | grep -q '^mapped'; }
