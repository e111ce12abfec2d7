#!/usr/bin/env bash
# Runs inside a private network: loopback up, test pages on 4201, 4401 and 4301 (a foreign origin), a
# private display, then Zorvi with the given arguments. Prints Zorvi's exit code last.
set -u
world=$1; shift
ip link set lo up
here="$(cd "$(dirname "$0")" && pwd)"
for port in 4201 4401 4301; do
  node "$here/pages.mjs" "$world/pages/$port" "$port" "$world/report.jsonl" &
done
. "$here/../../../scripts/lib/display.sh"
start_display
export LOCALAPPDATA="$world/local" HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime"
sleep 0.5
"$ZORVI_BINARY" "$@" >"$world/zorvi.log" 2>&1 &
zorvi=$!
echo "$zorvi" > "$world/zorvi.pid"
wait "$zorvi"
code=$?
stop_display
kill $(jobs -p) 2>/dev/null
echo "exit $code"
