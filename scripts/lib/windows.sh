# The Windows x64 build: its libraries, the `windows` preset, and its unit tests under Wine.
# Sourced by scripts/test and scripts/build after common.sh.
# shellcheck source=windows-deps.sh
. "$(dirname "${BASH_SOURCE[0]}")/windows-deps.sh"

# Fills the cross prefix when needed and configures the `windows` preset against it. Fails when either fails.
windows_configure() {
  local prefix watcher= status=0
  prefix=$(windows_deps_prefix x64)
  if [ ! -f "$prefix/.complete" ]; then
    windows_deps_progress "$prefix" &
    watcher=$!
  fi
  windows_deps x64 || status=$?
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  [ "$status" -eq 0 ] || return "$status"
  cmake --preset windows -DZORVI_WINDOWS_PREFIX="$ZORVI_WINDOWS_PREFIX" >/dev/null
}

# The step a library's build is at, in a few words, from its log ($1) and build folder ($2): the last line
# of the log that names a step (a build tool's progress, CMake's check); for a build that does not print
# its commands, as OpenSSL's, how many objects it has compiled; else the last compiler command or warning,
# said by its source file, or failing those the last line that is not a warning's quoted source.
windows_deps_step() {
  local line objects source_file=
  line=$(tail -n 2000 "$1" 2>/dev/null | grep -E '^\[ *[0-9]+%\]|^-- ' | tail -n 1) || true
  if [ -z "$line" ]; then
    objects=$(find "$2" -type f \( -name '*.o' -o -name '*.obj' \) 2>/dev/null | wc -l)
    [ "$objects" -eq 0 ] || line="$objects objects compiled"
  fi
  if [ -z "$line" ]; then
    line=$(tail -n 2000 "$1" 2>/dev/null |
      grep -E '[^ ]+\.(c|cc|cpp|S|asm)( |$)|^[^ :]+\.(c|cc|cpp|S|asm):[0-9]+:' | tail -n 1) || true
    [ -n "$line" ] || line=$(tail -n 200 "$1" 2>/dev/null | grep -vE '^ *[0-9]* *\|' | tail -n 1) || true
    source_file=$(grep -oE '^[^ :]+\.(c|cc|cpp|S|asm):[0-9]+:' <<<"$line") ||
      source_file=$(grep -oE '[^ ]+\.(c|cc|cpp|S|asm)( |$)' <<<"$line" | tail -n 1) || true
    source_file=${source_file%%:*}
    source_file=${source_file% }
  fi
  line=$(tr -s '[:space:]' ' ' <<<"$line" | sed 's/^ //; s/ $//')
  [ -z "$source_file" ] || line="compiling $(basename "$source_file")"
  echo "${line:0:60}"
}

# Says every half minute, while the libraries build (about a quarter of an hour of processor time), which
# of them are done and the step each of the others is at, read from their logs in the build's folder.
# Another checkout may be the one filling the prefix; then this reads its progress.
windows_deps_progress() {
  local prefix=$1 work="$1.work" lib built line under_way nap=
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  while :; do
    sleep 30 &
    nap=$!
    wait "$nap"
    [ -f "$prefix/.complete" ] && return 0
    if [ ! -d "$work" ]; then
      echo "windows-deps: waiting for the libraries' build to start"
    elif [ ! -f "$work/src/.fetched" ]; then
      echo "windows-deps: fetching the libraries' sources from Debian"
    else
      built=0
      under_way=
      for lib in "${windows_deps_libraries[@]}"; do
        if [ -e "$work/done/$lib" ]; then
          built=$((built + 1))
        elif [ -s "$work/logs/$lib.log" ]; then
          line=$(windows_deps_step "$work/logs/$lib.log" "$work/build/$lib")
          under_way+="; $lib at: $line"
        fi
      done
      echo "windows-deps: $built of ${#windows_deps_libraries[@]} libraries built$under_way"
    fi
  done
}

# Builds the `windows` preset and runs its unit tests under Wine, then names the tests that skipped and
# ends the prefix's Wine server with what it still runs. Fails when anything fails to build, when a test
# fails, when a test program is missing or cannot start, and when there is no test to run; the tests that
# did build run all the same.
windows_unit_tests() {
  local built=0 status=0
  windows_configure || return 1
  cmake --build --preset windows -j "$ZORVI_JOBS" -- -k 0 || built=1
  # Wine makes no window without an X display, and the window shell's tests make real ones.
  . "$(dirname "${BASH_SOURCE[0]}")/display.sh"
  start_display || return 1
  ZORVI_WINEPREFIX=$(checkout_wine_prefix unit)
  export ZORVI_WINEPREFIX
  rm -rf "$ZORVI_ROOT/build/windows/test-results"
  # A test program that fails is run once more, and fails the suite only when it fails again: Wine on a
  # loaded test display now and then upsets a program that holds alone. The two such failures seen here were
  # traced and mended (a lost semaphore wake-up in the Windows build, the window manager's late placement
  # report), so a second failure, or a first one that shows in the log, is worth reading.
  ctest --preset windows -j "$ZORVI_JOBS" --no-tests=error --repeat until-pass:2 || status=1
  "$ZORVI_ROOT/cmake/wine-run.sh" --end
  # The TWAIN worker's test keeps a prefix of its own in the build folder, with its simulated manager.
  ZORVI_WINEPREFIX="$ZORVI_ROOT/build/windows/wine-twain" "$ZORVI_ROOT/cmake/wine-run.sh" --end
  unset ZORVI_WINEPREFIX
  stop_display
  python3 "$ZORVI_ROOT/scripts/lib/test_skips.py" "$ZORVI_ROOT/build/windows/test-results" windows
  [ "$status" -eq 0 ] || return 1
  return $built
}

# Builds the named targets of the `windows` preset, for the end-to-end tests. Fails when one fails.
windows_build_targets() {
  windows_configure &&
    cmake --build --preset windows -j "$ZORVI_JOBS" --target "$@"
}
