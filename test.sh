#!/usr/bin/env bash
# Sets everything up on a fresh machine and runs every test: unit suites, headless scenario
# scripts, kill tests and the check of the Debian package, then the unit suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzz target for a bounded time on
# its seed corpus.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh

jobs=$(nproc)

echo "== build (default preset)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

echo "== tests (default preset)"
ctest --preset default -j "$jobs"

echo "== unit tests under ASan+UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

echo "== unit tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# GCC 12's ThreadSanitizer cannot lay out its shadow memory when the kernel randomises mappings
# with more entropy than it expects (vm.mmap_rnd_bits above 28), and dies with "unexpected memory
# mapping". The run goes without address randomisation wherever the system lets a process ask.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  "${no_aslr[@]}" ctest --preset tsan -j "$jobs"

echo "== fuzz targets (libFuzzer with ASan+UBSan, about 20 s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz/run_all.sh build-fuzz 20 "$jobs"
