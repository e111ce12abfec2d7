#!/usr/bin/env bash
# Runs a Windows test program that makes real windows: under Wine, on a private X display, in a prefix of
# its own beside the caller's (Wine binds a prefix to the display its first program saw), and with the
# WebView2 stand-in's browser relay when asked. Ends what it started: the relay and the display by their
# pids, the prefix's server with every program still running in it.
# Usage: wine-display-run.sh [--relay] PROGRAM [ARGUMENT...]
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
root=$here/..
relay=
if [ "${1:-}" = --relay ]; then
  relay=yes
  shift
fi

# The caller's prefix names this one, so that each checkout's runs keep to prefixes of their own.
default_prefix=$HOME/.cache/zorvi/wine-x64-$(sha256sum "$here/wine-run.sh" | cut -c1-16)
export ZORVI_WINEPREFIX="${ZORVI_WINEPREFIX:-$default_prefix}-display"

# shellcheck source=../scripts/lib/display.sh
. "$root/scripts/lib/display.sh"
start_display || exit 1

relay_dir= relay_pid=
if [ -n "$relay" ]; then
  relay_dir=$(mktemp -d)
  node "$root/tests/webview2_standin/relay.mjs" 0 "$relay_dir/ready" 2>"$relay_dir/relay.log" &
  relay_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$relay_dir/ready" ] && break
    sleep 0.1
  done
  ZORVI_STANDIN_RELAY=$(cat "$relay_dir/ready" 2>/dev/null)
  export ZORVI_STANDIN_RELAY
fi

"$here/wine-run.sh" "$@"
status=$?

if [ -n "$relay_pid" ]; then
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
  rm -rf "$relay_dir"
fi
"$here/wine-run.sh" --end
stop_display
exit $status
