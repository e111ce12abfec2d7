#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the project's own, made on first use: quiet, with no
# dialog, and with the program's own exit status.
# Usage: wine-run.sh PROGRAM [ARGUMENT...]
#        wine-run.sh --end      ends the prefix's server and every program still running in it
# ZORVI_WINEPREFIX chooses the prefix. By default it is named for this file's content, since this file is
# what prepares it: checkouts with different versions of it side by side each have their own.
set -euo pipefail
# shellcheck source=../scripts/lib/locale.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/locale.sh"

export WINEPREFIX="${ZORVI_WINEPREFIX:-$HOME/.cache/zorvi/wine-x64-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)}"
export WINEARCH=win64
# Wine keeps its server's socket under TMPDIR, and a second server on one prefix would see none of the
# first one's registry: every program of a prefix meets the same server, whatever TMPDIR its caller chose.
unset TMPDIR
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask with a dialog, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

ready="$WINEPREFIX/.ready"

# The server stays a while after its last program, with the services it started, by design (below): whoever
# ran the programs ends it when done, by its prefix, so that nothing of the run is left behind.
if [ "${1:-}" = --end ]; then
  [ ! -d "$WINEPREFIX" ] || "$wineserver" -k 2>/dev/null || true
  exit 0
fi

prepare_prefix() {
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$ready" ] && return 0
  rm -rf "$WINEPREFIX"
  # Windows 10, as the programs declare. No debugger: an unhandled exception then ends the program at
  # once with the exception's code, where Wine's automatic debugger may leave it hanging, or report
  # status 0 when other threads live on.
  (unset DISPLAY WAYLAND_DISPLAY
    "$wine" wineboot --init &&
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d none /f &&
      "$wine" winecfg -v win10 &&
      "$wineserver" -w) >/dev/null 2>&1 </dev/null ||
    { echo "wine-run: could not prepare the Wine prefix $WINEPREFIX" >&2; exit 125; }
  touch "$ready"
  exec 9>&-
}

# A program that starts while the server is shutting down can hang for good, so one server stays for a
# while after the last program has ended, with the Wine services started apart from any program.
start_server() {
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if only_standard_files "$wineserver" -p30 </dev/null >/dev/null 2>&1; then
    only_standard_files "$wine" wineboot </dev/null >/dev/null 2>&1 || true
  fi
  exec 9>&-
}

# Runs a command with no open file but the standard three: what Wine leaves running keeps every file it
# was given, and a caller that waits for the end of one of them (CTest does) would wait for it.
only_standard_files() {
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@"
  )
}

# Services that a program starts on demand live on with the server and would hold the program's output
# open, so that whoever reads it waits for them: the output goes through files, passed on at the end.
run_program() {
  local status=0
  out=$(mktemp) err=$(mktemp)
  trap 'rm -f "$out" "$err"' EXIT
  only_standard_files "$wine" "$@" >"$out" 2>"$err" || status=$?
  cat "$out"
  cat "$err" >&2
  return $status
}

prepare_prefix
start_server
run_program "$@"
