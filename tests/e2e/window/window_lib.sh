# What the window scripts share, sourced with the script's arguments: <tolvar> <x11_probe> <output folder>.
# Sets TOLVAR, PROBE, OUT, TITLE, ACCENT, a temporary HOME under WORK (removed on exit, with the launcher in PID
# stopped), DATA (the data folder, always offline) and LOG, and the helpers below.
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
# The connectivity monitor would probe the real services at start-up; always offline sends nothing.
DATA=$HOME/.local/share/com.tolvarlauncher.app
mkdir -p -m 700 "$DATA"
printf '{"offline_mode": "alwaysoffline"}' >"$DATA/settings.json"
LOG=$WORK/launcher.log

# Stores the offline account Steve as the active one.
seed_offline_account() {
  local steve=5627dd98-e6be-3c21-b8a8-e92344183641
  printf '{"accounts":[{"session_type":"offline","profile":{"id":"%s","name":"Steve"}}],"active_profile_id":"%s"}' \
    "$steve" "$steve" >"$DATA/auth.json"
  chmod 600 "$DATA/auth.json"
}

fail() {
  echo "FAIL: $*"
  echo "--- launcher log"
  grep -v '^dbus-daemon' "$LOG" | tail -40 || true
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

geometry() { "$PROBE" find "$TITLE"; }
window_mapped() { geometry | grep -q '^mapped'; }
