#!/usr/bin/env bash
# Configures and builds into build/ (or $TESSALY_BUILD_DIR). Extra arguments go to cmake --build.
# The build carries the test suites' hooks unless TESSALY_TEST_HOOKS=OFF (a user's build), and the
# benchmarks unless TESSALY_BUILD_BENCH=OFF.
# TESSALY_WARNINGS_AS_ERRORS=ON (set by .ci/run) makes any compiler warning an error, tests' too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-Release} \
  -DTESSALY_TEST_HOOKS=${TESSALY_TEST_HOOKS:-ON} -DTESSALY_BUILD_BENCH=${TESSALY_BUILD_BENCH:-ON} \
  -DTESSALY_WARNINGS_AS_ERRORS=${TESSALY_WARNINGS_AS_ERRORS:-OFF} >/dev/null
cmake --build "$build" "$@"
