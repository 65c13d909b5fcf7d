#!/usr/bin/env bash
# Tries the app's real PipeWire path on a machine without a sound server (a container, CI): a
# private, headless PipeWire (scripts/lib/private-pipewire.sh: its own folders and session bus, two
# null sinks), two players on it with desktop entries (Melody Player, 440 Hz, and Chatter Radio,
# 1 kHz: the test player tessaly_test_tone) and the app over it (offscreen unless QT_QPA_PLATFORM
# says otherwise), with settings of its own. Ctrl-C (or the app's end) ends everything it started,
# by pid, and removes its folder. Extra arguments go to the app.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -j2 --target tessaly tessaly-handoff tessaly_test_tone >/dev/null
tone="$build/tests/platform/pipewire/tessaly_test_tone"
source "$root/scripts/lib/private-pipewire.sh"

private_pipewire_begin
private_pipewire_daemons
printf '[Desktop Entry]\nType=Application\nName=Melody Player\nExec=/opt/melody/melody\n' \
  >"$pw_folder/data/applications/org.example.Melody.desktop"
printf '[Desktop Entry]\nType=Application\nName=Chatter Radio\nExec=/opt/chatter/chatter\n' \
  >"$pw_folder/data/applications/org.example.Chatter.desktop"
private_pipewire_start melody "$tone" Melody org.example.Melody 440 0.2 -
private_pipewire_start chatter "$tone" Chatter org.example.Chatter 1000 0.1 -

echo "A private PipeWire runs in $pw_folder; to look at it from another shell:"
echo "  export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR=$PIPEWIRE_RUNTIME_DIR PULSE_SERVER=$PULSE_SERVER"
echo "  wpctl status; pw-dump; pactl list sink-inputs"
echo "The app's log: $pw_folder/logs/app.log (Ctrl-C ends it all)"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} TESSALY_AUDIO=pipewire
private_pipewire_start app "$build/apps/tessaly/tessaly" "$@"
wait "$started_pid"
