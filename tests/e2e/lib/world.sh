#!/usr/bin/env bash
# Runs inside a private network: loopback up, test pages on 4201, 4401 and 4301 (a foreign origin), a
# private display, then Zorvi with the given arguments. Prints Zorvi's exit code last.
# The world's bin/ comes first on PATH, so that the desktop's link opener is the test's recorder.
# WORLD_LATE="PORT SECONDS" starts that port's pages late; WORLD_SECOND="SECONDS ARGS..." starts a second
# Zorvi with those arguments after that many seconds.
set -u
world=$1; shift
ip link set lo up
here="$(cd "$(dirname "$0")" && pwd)"
read -r late_port late_after <<<"${WORLD_LATE:-}"
for port in 4201 4401 4301; do
  if [ "$port" = "${late_port:-}" ]; then
    (sleep "$late_after"; exec node "$here/pages.mjs" "$world/pages/$port" "$port" "$world/report.jsonl") &
  else
    node "$here/pages.mjs" "$world/pages/$port" "$port" "$world/report.jsonl" &
  fi
done
mkdir -p "$world/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$world" > "$world/bin/xdg-open"
chmod +x "$world/bin/xdg-open"
export PATH="$world/bin:$PATH"
. "$here/../../../scripts/lib/display.sh"
start_display
export LOCALAPPDATA="$world/local" HOME="$world/home" XDG_RUNTIME_DIR="$world/runtime"
sleep 0.5
"$ZORVI_BINARY" "$@" >"$world/zorvi.log" 2>&1 &
zorvi=$!
echo "$zorvi" > "$world/zorvi.pid"
if [ -n "${WORLD_SECOND:-}" ]; then
  read -r second_after second_args <<<"$WORLD_SECOND"
  (sleep "$second_after"; "$ZORVI_BINARY" $second_args >"$world/second.log" 2>&1; echo "second exit $?" >> "$world/second.log") &
fi
wait "$zorvi"
code=$?
stop_display
kill $(jobs -p) 2>/dev/null
echo "exit $code"
