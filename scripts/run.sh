#!/usr/bin/env bash
# Builds Ombrin, installs it outside the checkout and starts it against the bundled daemon.
# Without a display it runs under Xvfb, says so, and writes a screenshot of the window.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${OMBRIN_BUILD_DIR:-$repo/build}
prefix=${OMBRIN_PREFIX:-$HOME/.local/opt/ombrin}
case "$prefix/" in
  "$repo"/*) echo "OMBRIN_PREFIX must lie outside the checkout ($repo): an install inside it is a development run." >&2; exit 2 ;;
esac

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" >/dev/null
app="$prefix/bin/ombrin"
echo "Installed Ombrin in $prefix/lib/ombrin"

if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

# No display: a virtual one, and a session bus for the single-instance guard and notifications.
state=$(mktemp -d "${TMPDIR:-/tmp}/ombrin-run.XXXXXX")
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
  export DBUS_SESSION_BUS_ADDRESS=${bus%% *}
  bus_pid=${bus#* }; bus_pid=${bus_pid%% *}
fi
echo "No display here: Ombrin runs under Xvfb on $DISPLAY (the daemon, polling and notifications still run)."

"$app" &
ombrin=$!
screenshot="$state/ombrin-window.png"
# The daemon writes its key once it listens; the window opens its page right after.
key_file="${QUORVANE_HOME:-$HOME/quorvane}/key"
for _ in $(seq 240); do
  [ -s "$key_file" ] && break
  kill -0 "$ombrin" 2>/dev/null || break
  sleep 0.25
done
sleep 3  # let the page load and paint its first board
if import -display "$DISPLAY" -window root "$screenshot" 2>/dev/null; then
  echo "A screenshot of the window is in $screenshot"
fi
echo "Ombrin runs (process $ombrin). Press Ctrl-C to end it; the daemon keeps running and is adopted next time."
wait "$ombrin"
