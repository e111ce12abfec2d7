# End-to-end tests: the finished programs driven from outside by node:test (tests/e2e/*.test.mjs).
# run_e2e linux|windows builds what the tests drive and runs them against that build.
# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

run_e2e() {
  local platform=$1 build
  case "$platform" in
    linux)
      cmake --preset linux >/dev/null &&
        cmake --build --preset linux -j "$ZORVI_JOBS" || return 1
      build="$ZORVI_ROOT/build/linux"
      ;;
    windows)
      if [ ! -f "$ZORVI_ROOT/cmake/mingw-x64.cmake" ]; then
        echo "the Windows build is not set up in this checkout"
        return 1
      fi
      . "$ZORVI_ROOT/scripts/lib/windows.sh"
      windows_build_targets zorvi_launcher zorvi_stage_two_peer || return 1
      build="$ZORVI_ROOT/build/windows"
      ;;
    *)
      echo "run_e2e: unknown platform $platform"
      return 2
      ;;
  esac
  # Tests in alone/ drive a real pointer and keyboard, or a chain of programs handing over to each other,
  # whose timing a loaded machine upsets: they run one at a time after the others.
  export ZORVI_E2E_PLATFORM=$platform ZORVI_E2E_BUILD=$build
  if [ "$platform" = windows ]; then
    run_e2e_windows
    return
  fi
  node --test --test-concurrency=2 "$ZORVI_ROOT"/tests/e2e/*.test.mjs &&
    node --test --test-concurrency=1 "$ZORVI_ROOT"/tests/e2e/alone/*.test.mjs
}

# Under Wine only the launcher's tests run: the shell and toolbar tests drive pages, and the WebView2
# stand-in shows none, since it relays to no browser. The programs run through cmake/wine-run.sh in a
# prefix of their own, whose profile folders the tests use and clear.
run_e2e_windows() {
  local skipped
  for skipped in "$ZORVI_ROOT"/tests/e2e/*.test.mjs "$ZORVI_ROOT"/tests/e2e/alone/*.test.mjs; do
    [ "${skipped##*/}" = launcher.test.mjs ] ||
      echo "not run on Windows: ${skipped#"$ZORVI_ROOT"/} needs pages, and the WebView2 stand-in shows none"
  done
  export ZORVI_WINE_RUN="$ZORVI_ROOT/cmake/wine-run.sh"
  export ZORVI_WINEPREFIX="$HOME/.cache/zorvi/wine-x64-e2e-$(sha256sum "$ZORVI_WINE_RUN" | cut -c1-16)"
  # The prefix is made before the tests lay their folders in it.
  "$ZORVI_WINE_RUN" cmd.exe /c exit 0 || return 1
  node --test "$ZORVI_ROOT"/tests/e2e/launcher.test.mjs
}
