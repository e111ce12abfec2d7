#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the project's own, made on first use: quiet, with no
# dialog, and with the program's own exit status.
# Usage: wine-run.sh PROGRAM [ARGUMENT...]
# ZORVI_WINEPREFIX chooses the prefix (default ~/.cache/zorvi/wine-x64).
set -euo pipefail

export WINEPREFIX="${ZORVI_WINEPREFIX:-$HOME/.cache/zorvi/wine-x64}"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask with a dialog, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# The prefix is made again whenever this file changes, since it is what prepares it.
ready="$WINEPREFIX/.ready-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)"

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

prepare_prefix
exec "$wine" "$@"
