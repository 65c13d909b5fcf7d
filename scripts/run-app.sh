#!/usr/bin/env bash
# Installs what is needed, builds the app and runs it. Without a display it runs under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# A user's build: without the test suites' hooks (kill points, SIGUSR test control, under-test switch).
TESSALY_TEST_HOOKS=OFF "$root/scripts/build.sh" --target tessaly
build=${TESSALY_BUILD_DIR:-$root/build}
app="$build/apps/tessaly/tessaly"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
