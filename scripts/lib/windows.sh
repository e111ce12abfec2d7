# The Windows x64 build: its libraries, the `windows` preset, and its unit tests under Wine.
# Sourced by scripts/test and scripts/build after common.sh.
# shellcheck source=windows-deps.sh
. "$(dirname "${BASH_SOURCE[0]}")/windows-deps.sh"

# Fills the cross prefix when needed and configures the `windows` preset against it. Fails when either fails.
windows_configure() {
  windows_deps x64 &&
    cmake --preset windows -DZORVI_WINDOWS_PREFIX="$ZORVI_WINDOWS_PREFIX" >/dev/null
}

# Builds the `windows` preset and runs its unit tests under Wine. Fails when a test fails, when a test
# program cannot start, and when there is no test to run.
windows_unit_tests() {
  windows_configure &&
    cmake --build --preset windows -j "$ZORVI_JOBS" &&
    ctest --preset windows -j "$ZORVI_JOBS" --no-tests=error
}
