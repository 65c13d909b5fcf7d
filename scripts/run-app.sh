#!/usr/bin/env bash
# Installs what is missing, builds the app, the programs it starts (the handoff helper, the
# media-key agent, the browsers' native host) and the world tool, and runs the app. Without a
# display it runs under Xvfb. On a desktop whose PipeWire answers the app controls its real
# applications; without one (a container, CI) it runs the simulated world. TESSALY_AUDIO=simulated
# or =pipewire chooses either way; scripts/run-private-pipewire.sh tries PipeWire headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --app
# A user's build: without the test suites' hooks (kill points, SIGUSR test control, under-test switch)
# and without the benchmarks.
TESSALY_TEST_HOOKS=OFF TESSALY_BUILD_BENCH=OFF "$root/scripts/build.sh" --target tessaly tessaly-handoff media_key_agent TessalyBrowserExtension tessaly-world
build=${TESSALY_BUILD_DIR:-$root/build}
app="$build/apps/tessaly/tessaly"
# Into the user's launcher: the programs, the desktop entry, its icons and AppStream file in ~/.local.
cmake --install "$build" --prefix "$HOME/.local" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
