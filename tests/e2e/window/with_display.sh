#!/usr/bin/env bash
# with_display.sh <command...>: runs the command on an X server of its own (Xvfb, a 1600x1000x24 screen, or the
# WIDTHxHEIGHTxDEPTH of TOLVAR_XVFB_SCREEN) inside a D-Bus session of its own, and exits with the command's status.
# The server picks a free display number itself (-displayfd: it takes the number's lock and sockets at once), so
# suites of two runs on one machine never share a display, and the server is stopped and waited for before this
# script ends, so a server still going down never meets the next suite's. Access needs the cookie in a private
# authority file; the entry matches any display number, as the number is known only once the server is up.
set -euo pipefail

DIR=$(mktemp -d)
XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT

# One MIT-MAGIC-COOKIE-1 entry of family FamilyWild with no address and no display number.
{
  printf '\xff\xff\x00\x00\x00\x00\x00\x12MIT-MAGIC-COOKIE-1\x00\x10'
  head -c 16 /dev/urandom
} >"$DIR/Xauthority"
chmod 600 "$DIR/Xauthority"

mkfifo "$DIR/displayfd"
Xvfb -displayfd 3 -screen 0 "${TOLVAR_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp -noreset -auth "$DIR/Xauthority" \
  3>"$DIR/displayfd" 2>"$DIR/xvfb.log" &
XVFB_PID=$!
# The server writes its number once it accepts connections; end of file first means it gave up.
NUMBER=""
read -r -t 120 NUMBER <"$DIR/displayfd" || true
if ! [[ $NUMBER =~ ^[0-9]+$ ]]; then
  echo "Xvfb did not start:"
  cat "$DIR/xvfb.log"
  exit 1
fi

set +e
DISPLAY=:$NUMBER XAUTHORITY=$DIR/Xauthority dbus-run-session -- "$@"
STATUS=$?
set -e
exit "$STATUS"
