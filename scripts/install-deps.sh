#!/usr/bin/env bash
# Installs every Debian package the build, the app, the tests and the benchmarks need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-websockets-dev libqt6opengl6-dev
  qt6-l10n-tools qt6-qpa-plugins libgl-dev
  nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-cjk fonts-dejavu-core
  xvfb xauth libxcb1-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-keysyms1-dev xdotool
  dbus python3-dbusmock
  # The desktop's sound server and its client library: the PipeWire audio layer, and the private
  # headless PipeWire its tests and benchmark run (pactl and paplay for the PulseAudio path).
  pipewire pipewire-bin wireplumber pipewire-pulse libpipewire-0.3-dev libspa-0.2-dev pulseaudio-utils
  # What PipeWire 1.4 and WirePlumber 0.5 of the private prefix (below) load that bookworm has.
  liblua5.4-0 libmysofa1
  # The now-playing adapter and its tests: MPRIS over the session bus.
  python3-dbus python3-gi
  # The validators of the installed desktop entry and AppStream file (the desktop-install test).
  desktop-file-utils appstream
  # The browser extension's own tests (node's test runner).
  nodejs
)

# The browser tests run the extensions in a headless Chromium, and skip, saying so, without one:
# where the package cannot be had, the rest goes on.
optional=(chromium)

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

# The PipeWire suites run a second time, against PipeWire 1.4 and WirePlumber 0.5 unpacked from
# bookworm-backports into a private prefix (scripts/lib/pipewire-prefix.sh); the system's own
# PipeWire stays as it is.
source "$(dirname "$0")/lib/pipewire-prefix.sh"
pipewire_prefix_fetch
