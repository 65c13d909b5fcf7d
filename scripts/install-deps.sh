#!/usr/bin/env bash
# Installs the Debian packages Tessaly needs. With --app, only what building and running the app
# needs (scripts/run-app.sh); otherwise that and what the tests, the benchmarks and the fuzz
# targets need (scripts/run-tests.sh), PipeWire 1.4 of the private prefix among them.
# Safe to run again: packages already present are left alone.
set -euo pipefail

app_only=0
if [ "${1:-}" = "--app" ]; then app_only=1; fi

# Building and running the app.
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-websockets-dev libqt6opengl6-dev
  qt6-l10n-tools qt6-qpa-plugins libgl-dev
  nlohmann-json3-dev
  fonts-noto-cjk fonts-dejavu-core
  xvfb xauth libxcb1-dev libxcb-xinput-dev libxcb-keysyms1-dev
  dbus
  # The PipeWire client library the audio layer speaks through (the desktop runs the server).
  libpipewire-0.3-dev libspa-0.2-dev
  # The now-playing adapter: MPRIS over the session bus.
  python3-dbus python3-gi
)

# The tests and the benchmarks.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxcb-xtest0-dev xdotool
  python3-dbusmock
  # The private headless PipeWire the tests and benchmarks run (pactl and paplay for the
  # PulseAudio path).
  pipewire pipewire-bin wireplumber pipewire-pulse pulseaudio-utils
  # What PipeWire 1.4 and WirePlumber 0.5 of the private prefix (below) load that bookworm has.
  liblua5.4-0 libmysofa1
  # The validators of the installed desktop entry and AppStream file (the desktop-install test).
  desktop-file-utils appstream
  # The browser extension's own tests (node's test runner).
  nodejs
)

# The browser tests run the extensions in a headless Chromium, and skip, saying so, without one:
# where the package cannot be had, the rest goes on.
optional=(chromium)

if [ "$app_only" -eq 1 ]; then
  optional=()
else
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

missing_optional=()
for p in "${optional[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_optional+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ ${#missing_optional[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ ${#missing_optional[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" ||
      echo "Not installed (its tests are skipped): ${missing_optional[*]}" >&2
  fi
fi

if [ "$app_only" -eq 1 ]; then exit 0; fi

# The PipeWire suites run a second time, against PipeWire 1.4 and WirePlumber 0.5 unpacked from
# bookworm-backports into a private prefix (scripts/lib/pipewire-prefix.sh); the system's own
# PipeWire stays as it is.
source "$(dirname "$0")/lib/pipewire-prefix.sh"
pipewire_prefix_fetch
