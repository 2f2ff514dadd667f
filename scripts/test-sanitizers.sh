#!/usr/bin/env bash
# Builds the unit-test suites below the desktop with clang's sanitizers and runs them: AddressSanitizer with
# UndefinedBehaviorSanitizer (leaks included), then ThreadSanitizer for the suites that start threads. Any
# finding fails the run. Each tree builds only its suites, at -O1, and runs every suite as one program (as the
# Windows core does under wine): a process per test would cost a sanitizer start each. libstdc++ checks its
# bounds and preconditions too (_GLIBCXX_ASSERTIONS).
#   OMBRIN_ASAN_BUILD_DIR, OMBRIN_TSAN_BUILD_DIR  build trees (default build-asan, build-tsan)
#   OMBRIN_SANITIZERS="address thread"            which of the two runs to do
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
asan_build=${OMBRIN_ASAN_BUILD_DIR:-$repo/build-asan}
tsan_build=${OMBRIN_TSAN_BUILD_DIR:-$repo/build-tsan}
runs=${OMBRIN_SANITIZERS:-address thread}
jobs=$(nproc)
supp=$repo/tests/sanitizers
symbolizer=$(command -v llvm-symbolizer-19)

asan_suites=(test_base test_url test_daemon test_watch test_update test_app)
# test_url starts no threads of its own.
tsan_suites=(test_base test_daemon test_watch test_update test_app)

export ASAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:external_symbolizer_path=$symbolizer"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer"
# Findings outside Ombrin's code, each entry saying why.
for tool in lsan tsan; do
  if [[ -f $supp/$tool.supp ]]; then
    var=${tool^^}_OPTIONS
    export "$var=${!var:+${!var}:}print_suppressions=0:suppressions=$supp/$tool.supp"
  fi
done

# Tests are found when CTest runs, not after every link: the suites run here without CTest.
configure() {
  local dir=$1 sanitize=$2
  CC=clang-19 CXX=clang++-19 cmake -S "$repo" -B "$dir" -G Ninja -DOMBRIN_SANITIZE="$sanitize" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -D_GLIBCXX_ASSERTIONS" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -D_GLIBCXX_ASSERTIONS" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
}

# Runs one suite from its build folder, as CTest would; its output is shown only when it fails.
run_suite() {
  local dir=$1 suite=$2
  local log=$dir/Testing/$suite.log
  mkdir -p "$dir/Testing"
  if (cd "$dir/tests/${suite#test_}" && timeout 1200 "./$suite" --gtest_brief=1) >"$log" 2>&1; then
    echo "  $suite: passed"
  else
    echo "  $suite: FAILED ($log)"
    cat "$log"
    return 1
  fi
}
export -f run_suite

run() {
  local name=$1 dir=$2 sanitize=$3
  shift 3
  local start=$SECONDS
  echo "== $name: building ${*}"
  configure "$dir" "$sanitize"
  cmake --build "$dir" -j"$jobs" --target "$@"
  echo "== $name: built in $((SECONDS - start)) s; running"
  start=$SECONDS
  local status=0
  printf '%s\n' "$@" | xargs -P"$jobs" -I{} bash -c 'run_suite "$0" {}' "$dir" || status=1
  echo "== $name: ran in $((SECONDS - start)) s"
  return $status
}

failed=0
for kind in $runs; do
  case $kind in
    address) run "AddressSanitizer + UndefinedBehaviorSanitizer" "$asan_build" address,undefined "${asan_suites[@]}" || failed=1 ;;
    thread) run ThreadSanitizer "$tsan_build" thread "${tsan_suites[@]}" || failed=1 ;;
    *) echo "unknown sanitizer run: $kind" >&2; exit 2 ;;
  esac
done
exit $failed
