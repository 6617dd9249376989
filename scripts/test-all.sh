#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build's tests under Wine,
# the native build's tests (ASan and UBSan) with the V2Ray compatibility
# checks, a bounded fuzzing run and the benchmarks (reported, not judged).
# Usage (as root on a fresh Debian 12 machine): bash scripts/test-all.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=$(nproc)

bash scripts/setup-deps.sh

step() { printf '\n== %s\n' "$*"; }

for preset in windows native fuzz bench; do
  step "configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

passed=0
failed=0
# Runs ctest and adds its counts to the totals; ctest's own summary stays visible.
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" --output-on-failure --no-tests=error 2>&1 | tee "$log" || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [[ -z $summary ]]; then
    failed=$((failed + 1))
    return
  fi
  local total fails
  fails=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  if ((status != 0 && fails == 0)); then
    failed=$((failed + 1))
  fi
}

# Under heavy parallel load Wine now and then fails to start a process: a
# test process (the test prints nothing and ends well within a second), or a
# process the test itself starts (its only failure is the text of
# tests/support/win32/child_process.cpp for this). Such a test, and only such
# a test, runs again, at most twice; each retry is listed in the summary. Any
# other failure, a time-out included, fails the run at once.
WINE_START_FAILURE_SECONDS=1
WINE_START_RETRIES=2
retries=()
# Prints one tab-separated line per test of a ctest JUnit file (names may
# hold spaces): "passed NAME", "unstarted NAME REASON" (Wine did not start
# it, or a process it starts) or "failed NAME".
classify_ctest_results() {
  python3 - "$1" "$WINE_START_FAILURE_SECONDS" <<'PY'
import sys
import xml.etree.ElementTree as ET
limit = float(sys.argv[2])
child_not_started = "Wine could not start a process of this test (CreateProcessW failed with ERROR_INTERNAL_ERROR)"
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    name, seconds = case.get("name"), float(case.get("time", "0"))
    output = (case.findtext("system-out") or "").strip()
    if case.get("status") == "run":
        print("passed", name, sep="\t")
    elif case.get("status") == "fail" and not output and seconds < limit:
        print("unstarted", name, f"no output after {seconds:.2f} s (Wine did not start it)", sep="\t")
    elif case.get("status") == "fail" and child_not_started in output and output.count("Failure") == 1:
        print("unstarted", name, "Wine did not start a process it starts", sep="\t")
    else:
        print("failed", name, sep="\t")
PY
}

# Runs the Windows tests, then again only those that Wine failed to start.
run_windows_ctest() {
  local results=$ROOT/build/windows/ctest-results.xml
  local selection=() attempt=0 expected=0
  while :; do
    rm -f "$results"
    local status=0
    ctest --test-dir build/windows -j "$JOBS" --output-on-failure --no-tests=error \
      --output-junit "$results" "${selection[@]}" 2>&1 || status=$?
    if [[ ! -s $results ]]; then
      echo "FAILED: ctest wrote no results for the Windows tests"
      failed=$((failed + 1))
      return
    fi
    local outcome name detail unstarted=() counted=0 passed_here=0
    while IFS=$'\t' read -r outcome name detail; do
      counted=$((counted + 1))
      case $outcome in
        passed) passed_here=$((passed_here + 1)) ;;
        unstarted)
          if ((attempt < WINE_START_RETRIES)); then
            unstarted+=("$name")
            retries+=("$name: ${detail}, run again")
          else
            failed=$((failed + 1))
            echo "FAILED: $name: ${detail}, in $((attempt + 1)) attempts"
          fi
          ;;
        *) failed=$((failed + 1)) ;;
      esac
    done < <(classify_ctest_results "$results")
    passed=$((passed + passed_here))
    if ((${#selection[@]} > 0 && counted != expected)); then
      echo "FAILED: $expected tests were to run again, ctest ran $counted"
      failed=$((failed + 1))
    elif ((status != 0 && passed_here == counted)); then
      echo "FAILED: ctest ended with status $status although every test passed"
      failed=$((failed + 1))
    fi
    ((${#unstarted[@]} > 0)) || return 0
    expected=${#unstarted[@]}
    attempt=$((attempt + 1))
    local pattern="" test
    for test in "${unstarted[@]}"; do
      pattern+="${pattern:+|}$(sed -E 's/[][\\.^$*+?(){}|]/\\&/g' <<<"$test")"
    done
    selection=(-R "^(${pattern})\$")
    step "Windows tests that Wine did not start, attempt $((attempt + 1)): ${#unstarted[@]}"
  done
}

step "native tests"
run_ctest --test-dir build/native -j "$JOBS"

step "Windows tests under Wine"
# Tests that create top-level windows (label "display") need an X display:
# an Xvfb of our own on a free display number, up before Wine starts.
display=90
while [[ -e /tmp/.X${display}-lock || -e /tmp/.X11-unix/X${display} ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X${display} ]] && break
  sleep 0.1
done
if ! kill -0 "$xvfb_pid" 2>/dev/null || [[ ! -e /tmp/.X11-unix/X${display} ]]; then
  echo "Xvfb did not come up on :$display"
  exit 1
fi
export DISPLAY=":$display"
source scripts/wine-env.sh
wine_start
wine_keep_desktop
trap 'wine_stop; kill "$xvfb_pid" 2>/dev/null || true' EXIT
run_windows_ctest
wine_stop
kill "$xvfb_pid" 2>/dev/null || true
trap - EXIT

step "fuzzing for ${FUZZ_SECONDS} s"
corpus=build/fuzz/corpus
bash tests/fuzz/make-seed-corpus.sh "$corpus"
if build/fuzz/tests/fuzz/config_fuzzer "$corpus" -max_total_time="$FUZZ_SECONDS" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ 2>build/fuzz/fuzz.log; then
  tail -n 12 build/fuzz/fuzz.log
  echo "fuzzing: no crash, leak or sanitizer report"
  passed=$((passed + 1))
else
  tail -n 60 build/fuzz/fuzz.log
  echo "fuzzing: FAILED (artifacts in build/fuzz/)"
  failed=$((failed + 1))
fi

step "benchmarks (reported only)"
build/bench/tests/bench/config_benchmark --benchmark_min_time=0.2 || echo "benchmarks did not run"

step "summary"
if ((${#retries[@]} > 0)); then
  echo "retried (only tests that Wine did not start):"
  printf '  %s\n' "${retries[@]}"
else
  echo "retried: none"
fi
echo "tests: $passed passed, $failed failed"
((failed == 0))
