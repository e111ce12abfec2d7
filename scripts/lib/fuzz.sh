# The libFuzzer targets of fuzz/: building them with clang, replaying their seeds and regressions, and
# fuzzing them for real. Sourced by scripts/test and scripts/fuzz after packages.sh.

fuzz_build_dir="build/linux-fuzz"

# Every target, named for its source file in fuzz/.
fuzz_targets() {
  local source
  for source in fuzz/*.cpp; do
    basename "$source" .cpp
  done
}

fuzz_build() {
  cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz -j "$ZORVI_JOBS"
}

# The folders of a target's inputs that exist: its seeds, then the inputs that once broke it.
fuzz_input_dirs() {
  local target=$1 dir
  for dir in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    [ -d "$dir" ] && echo "$dir"
  done
  return 0
}

# No single allocation may pass this: the largest a page may honestly take is below it, and a header that
# makes a decoder allocate more is a fault (libFuzzer's default allows 2 GB).
fuzz_malloc_limit_mb=1024

# Runs each target once over its seeds and regressions: no new inputs, so it takes seconds.
fuzz_replay() {
  local target failed=() dirs
  for target in $(fuzz_targets); do
    mapfile -t dirs < <(fuzz_input_dirs "$target")
    if [ ${#dirs[@]} -eq 0 ]; then
      echo "fuzz/$target: no seed inputs"
      failed+=("$target")
      continue
    fi
    if "$fuzz_build_dir/fuzz/$target" -runs=0 -malloc_limit_mb="$fuzz_malloc_limit_mb" "${dirs[@]}" >"$fuzz_build_dir/replay-$target.log" 2>&1; then
      echo "fuzz/$target: $(grep -c . < <(find "${dirs[@]}" -type f)) inputs passed"
    else
      echo "fuzz/$target: FAILED"
      tail -n 40 "$fuzz_build_dir/replay-$target.log"
      failed+=("$target")
    fi
  done
  echo "$(( $(fuzz_targets | wc -l) - ${#failed[@]} )) passed, ${#failed[@]} failed"
  [ ${#failed[@]} -eq 0 ]
}
