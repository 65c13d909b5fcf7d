#!/usr/bin/env bash
# Builds the suites named after the sanitizer with -fsanitize=<sanitizer> into build-<sanitizer>/
# and runs them. The engine chooses its instruction set at run time without ifuncs, so the thread
# sanitizer can load it. Under the thread sanitizer, every program starts Qt's vfork-style children as
# forked copies (cmake/sanitizer/ThreadSanitizerClone.cpp says why), and two probes check it.
#   scripts/sanitize.sh thread engine controller handoff
#   scripts/sanitize.sh leak engine
# TESSALY_SANITIZE_BUILD_JOBS (default 3) limits the build's parallel jobs: a sanitizer build
# shares the machine and misses the compiler cache of the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=${1:?usage: sanitize.sh <thread|address,undefined|leak> <suite>...}
shift
[ $# -gt 0 ] || { echo "name at least one suite (engine, controller, handoff, ...)" >&2; exit 2; }
"$root/scripts/install-deps.sh"
build="$root/build-${sanitizer//,/-}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZER="$sanitizer" -DTESSALY_TEST_HOOKS=ON >/dev/null
targets=()
for suite in "$@"; do targets+=("tessaly_tests_$suite"); done
tests=("$@")
# Under the thread sanitizer, also the probes that it still sees a program after a child start.
if [[ $sanitizer == *thread* ]]; then
  targets+=(tessaly_child_start_probe)
  tests=(thread-sanitizer-.* "${tests[@]}")
fi
cmake --build "$build" -j "${TESSALY_SANITIZE_BUILD_JOBS:-3}" --target "${targets[@]}" tessaly_world_peer tessaly-handoff tessaly
regex=$(IFS='|'; echo "^(${tests[*]})\$")
# Halt at the first report, so that a finding fails the run. Qt is not built with the sanitizer:
# what its own threads do (the D-Bus thread freeing its events) is not judged, as its atomics are
# invisible and reporting on them once crashed g++ 12's runtime itself (a CHECK in its report
# code). Suites whose children start threads after a fork go on rather than die. Every process
# writes its reports to a file of its own under reports/: the programs the suites start (the app,
# the helper) report too, where no test reads their output.
reports="$build/reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 die_after_fork=0 log_path=$reports/report ${TSAN_OPTIONS:-}"
status=0
(cd "$build" && ctest --output-on-failure -R "$regex") || status=$?
shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ]; then
  for file in "${found[@]}"; do echo "== $file"; cat "$file"; done
  echo "${#found[@]} process(es) reported: ${found[*]}" >&2
  exit 1
fi
exit "$status"
