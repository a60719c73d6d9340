#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs
# each for a bounded time, SECONDS each (default 20), starting from its seed
# corpus in fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/, a
# failing input to build-fuzz/artifacts/. Prints executions and coverage
# per target; the status is not 0 when any target fails. The targets run
# side by side, as many at once as there are processors.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh

seconds="${1:-20}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac

dir=build-fuzz
cmake -S . -B "$dir" -DVELLAMOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF > /dev/null
targets=()
for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")_fuzz"); done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" > /dev/null

# fuzz TARGET: runs it; its log is build-fuzz/TARGET.log, its status
# build-fuzz/TARGET.status.
fuzz() {
  local target=$1 status=0
  "$dir/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
    "$dir/corpus/$target" "fuzz/corpus/$target/" > "$dir/$target.log" 2>&1 || status=$?
  echo "$status" > "$dir/$target.status"
}

mkdir -p "$dir/artifacts"
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$dir/corpus/$target"
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  fuzz "$target" &
done
wait

failed=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  log="$dir/$target.log"
  if [ "$(cat "$dir/$target.status")" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    echo "fuzz $target: $runs executions, $coverage"
  else
    echo "fuzz $target: FAILED, see $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" >&2 || tail -n 20 "$log" >&2
    failed=1
  fi
done
exit "$failed"
