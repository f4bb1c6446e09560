#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR/fuzz for a bounded time on a copy of its seed corpus
# (tests/fuzz/NAME), so the seeds, and with them every earlier finding, are replayed first and
# the tests folder is never written. A dictionary fuzz/NAME.dict, when there is one, gives the
# target the words of its input format. Fails when any target reports a crash, a hang, a leak or a
# sanitizer error; the input that caused it is kept and printed.
#   fuzz/run_all.sh BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?usage: fuzz/run_all.sh BUILD_DIR [SECONDS] [PARALLEL]}
seconds=${2:-20}
parallel=${3:-2}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvessa-fuzz.XXXXXX")
keep_work=0
cleanup() { [ "$keep_work" -eq 1 ] || rm -rf "$work"; }
trap cleanup EXIT

run_target() {
  local binary=$1 name=$2
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -d "tests/fuzz/$name" ]; then
    cp -R "tests/fuzz/$name/." "$dir/corpus/"
  fi
  # -timeout counts a single input slower than this as a hang; the whole run is bounded by
  # -max_total_time. Options that change nothing about what is found stay at their defaults.
  local dict=()
  if [ -f "fuzz/$name.dict" ]; then
    dict=(-dict="fuzz/$name.dict")
  fi
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "${dict[@]}" -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$') runs)"
    return 0
  fi
  echo "fuzz $name: FAILED"
  grep -E 'ERROR|runtime error|property broken|what\(\)|SUMMARY' "$dir/log" | head -20 || true
  for finding in "$dir"/findings/*; do
    [ -e "$finding" ] || continue
    echo "  input kept at $finding (base64 below); add it to tests/fuzz/$name/ with the fix"
    base64 -w 76 "$finding" | head -40 | sed 's/^/    /'
  done
  return 1
}

targets=()
for binary in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$binary" ] && targets+=("$binary")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi

# A few targets side by side; each is single-threaded.
pids=() failures=0
for binary in "${targets[@]}"; do
  name=$(basename "$binary"); name=${name#fuzz_}
  run_target "$binary" "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failures=$((failures + 1))
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failures=$((failures + 1))
done

echo "fuzz: $((${#targets[@]} - failures)) passed, $failures failed"
if [ "$failures" -ne 0 ]; then
  keep_work=1
  echo "fuzzing found faults; logs and inputs are in $work" >&2
  exit 1
fi
