#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan into build-fuzz/ (or
# $TESSALY_FUZZ_BUILD_DIR) and runs each for the given number of seconds (default 60), starting
# from its seed corpus. Stops with a non-zero status at the first target with a finding; the
# input that caused it is left in <build>/findings/<target>/. New inputs the fuzzer finds go to
# <build>/corpus/<target>/, never into the seed corpus.
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
jobs=${TESSALY_FUZZ_BUILD_JOBS:-4}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALY_BUILD_FUZZERS=ON -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
# Leaks are reported too; a sanitizer report ends the run with the input kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$target"
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  echo "== $target: ${seconds} s"
  # The update feed may be 64 KiB long; the other inputs are smaller, and libFuzzer grows
  # lengths gradually anyway.
  if ! "$build/fuzz/fuzz_$target" "$work" "$seeds" -max_total_time="$seconds" -max_len=65536 \
      -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
      >"$build/findings/$target.log" 2>&1; then
    tail -n 60 "$build/findings/$target.log"
    echo "== $target: finding, see $findings/ and $build/findings/$target.log" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/findings/$target.log" | sed "s/^/   /"
done
echo "== no findings"
