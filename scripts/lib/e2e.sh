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
      windows_build_targets zorvi_shell zorvi_webview2_standin zorvi_launcher zorvi_stage_two_peer zorvi_powershell_standin \
        zorvi_world_peers zorvi_twain_worker zorvi_twaindsm || return 1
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

# Under Wine the shell's pages show through the WebView2 stand-in, whose relay drives a headless Chromium
# in each test's world. The programs run in a prefix of this checkout's own, made through
# cmake/wine-run.sh; Wine gives them its profile folders whatever the environment says, and one Wine server
# holds the single-instance guards of all, so the files run one at a time and each test clears what it left.
# Tests that cannot hold under Wine are skipped in their files, each with its reason, listed at the end.
# When the files are done, the prefix's server ends with whatever it still runs.
run_e2e_windows() {
  local output status
  export ZORVI_WINE_RUN="$ZORVI_ROOT/cmake/wine-run.sh"
  export ZORVI_WINEPREFIX
  ZORVI_WINEPREFIX=$(checkout_wine_prefix e2e)
  # The prefix is made before the tests lay their folders in it.
  "$ZORVI_WINE_RUN" cmd.exe /c exit 0 || return 1
  output=$(mktemp)
  if node --test --test-concurrency=1 "$ZORVI_ROOT"/tests/e2e/*.test.mjs "$ZORVI_ROOT"/tests/e2e/alone/*.test.mjs | tee "$output"; then
    status=0
  else
    status=${PIPESTATUS[0]}
  fi
  "$ZORVI_WINE_RUN" --end
  grep -E '^ *ok [0-9]+ - .* # SKIP ' "$output" | sed -E 's/^ *ok [0-9]+ - (.*) # SKIP (.*)$/skipped on Windows: \1 (\2)/'
  rm -f "$output"
  return "$status"
}
