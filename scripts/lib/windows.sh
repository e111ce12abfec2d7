# The Windows x64 build: its libraries, the `windows` preset, and its unit tests under Wine.
# Sourced by scripts/test and scripts/build after common.sh.
# shellcheck source=windows-deps.sh
. "$(dirname "${BASH_SOURCE[0]}")/windows-deps.sh"

# Fills the cross prefix when needed and configures the `windows` preset against it. Fails when either fails.
windows_configure() {
  windows_deps x64 &&
    cmake --preset windows -DZORVI_WINDOWS_PREFIX="$ZORVI_WINDOWS_PREFIX" >/dev/null
}

# Builds the `windows` preset and runs its unit tests under Wine. Fails when anything fails to build, when
# a test fails, when a test program is missing or cannot start, and when there is no test to run; the
# tests that did build run all the same.
windows_unit_tests() {
  local built=0
  windows_configure || return 1
  cmake --build --preset windows -j "$ZORVI_JOBS" -- -k 0 || built=1
  # Wine makes no window without an X display, and the window shell's tests make real ones.
  . "$(dirname "${BASH_SOURCE[0]}")/display.sh"
  start_display || return 1
  # A test program that fails is run once more, and fails the suite only when it fails again: Wine on a
  # loaded test display now and then upsets a program that holds alone. The two such failures seen here were
  # traced and mended (a lost semaphore wake-up in the Windows build, the window manager's late placement
  # report), so a second failure, or a first one that shows in the log, is worth reading.
  ctest --preset windows -j "$ZORVI_JOBS" --no-tests=error --repeat until-pass:2 || { stop_display; return 1; }
  stop_display
  return $built
}

# Builds the named targets of the `windows` preset, for the end-to-end tests. Fails when one fails.
windows_build_targets() {
  windows_configure &&
    cmake --build --preset windows -j "$ZORVI_JOBS" --target "$@"
}
