#!/usr/bin/env bash
# Runs a Windows program under Wine in the end-to-end prefix (ZORVI_WINEPREFIX), which e2e.sh has made and
# whose server it keeps running. Unlike cmake/wine-run.sh, the program's output goes straight where the
# caller sends it, as it comes, and the program keeps this script's process id: ending that id ends it.
# Usage: wine_program.sh PROGRAM [ARGUMENT...]
# shellcheck source=../../../scripts/lib/locale.sh
. "$(dirname "$0")/../../../scripts/lib/locale.sh"
export WINEPREFIX="$ZORVI_WINEPREFIX" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
