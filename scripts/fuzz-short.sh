#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each one for a short, bounded time from its committed
# seeds. Prints the executions per target; stops with an error when a target
# breaks, naming the input to save under tests/fuzz/regressions/<target>/.
#
#   scripts/fuzz-short.sh [SECONDS_PER_TARGET]     (default 25; FUZZ_SECONDS too)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${FUZZ_SECONDS:-25}}
build=${FUZZ_BUILD_DIR:-build/fuzz}
targets=(reply_receiver reply_exchange data_file number code_pages http_request)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVITOR_FUZZ=ON -DKVITOR_BUILD_SHELL=OFF >/dev/null
if ! cmake --build "$build" -j "${FUZZ_JOBS:-${KVITOR_JOBS:-6}}" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
  tail -40 "$build/fuzz-build.log"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$build/fuzz-results.txt"
: >"$results"
failed=0
printf '%-16s %12s %8s  %s\n' target executions seconds result
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$work/$t-artifacts"
  log="$work/$t.log"
  status=passed
  dict=()
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=(-dict="tests/fuzz/dict/$t.dict")
  # Fresh corpus in the work folder, seeds read from the committed one.
  if ! "$build/tests/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$work/$t-artifacts/" \
       "$work/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    status=BROKEN
    failed=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-16s %12s %8s  %s\n' "$t" "${execs:-?}" "$seconds" "$status"
  echo "$t ${execs:-0} $seconds $status" >>"$results"
  if [ "$status" = BROKEN ]; then
    grep -E 'property broken|ERROR|SUMMARY|runtime error' "$log" | head -5 | sed 's/^/    /'
    for a in "$work/$t-artifacts"/*; do
      [ -e "$a" ] || continue
      keep="$build/fuzz-artifacts/$t"
      mkdir -p "$keep"
      cp "$a" "$keep/"
      echo "    input kept as $keep/$(basename "$a"): add it to tests/fuzz/regressions/$t/"
    done
  fi
done
exit "$failed"
