#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${TESSALY_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build"
# Both runs report whatever the other found; the script fails when either did.
status=0
ctest --output-on-failure -j "$jobs" -LE pipewire || status=$?
# The suites over a private PipeWire measure real-time audio: they run after the rest, as many side
# by side as their claim of four processors each allows (one at a time on a small machine), and
# each runs once.
ctest --output-on-failure -j "$jobs" -L pipewire || status=$?
exit "$status"
