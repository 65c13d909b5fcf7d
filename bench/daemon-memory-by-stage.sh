#!/usr/bin/env bash
# Where the PipeWire daemon's memory per tapped player goes, stage by stage, over a private
# headless server (the system's PipeWire): N tone players played directly, then held by a muting
# tap each without an aggregate (tessaly_test_tap_holder --stop-at=tapN), then with the aggregate
# that reads each tap on two mono inputs (--stop-at=aggregate). Prints the daemon's resident
# growth per player at each stage. Needs a build with the test helpers.
#
#   bench/daemon-memory-by-stage.sh [PLAYERS]    (default 32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
players=${1:-32}
tone="$build/tests/platform/pipewire/tessaly_test_tone"
holder="$build/tests/platform/pipewire/tessaly_test_tap_holder"
[[ -x $tone && -x $holder ]] || { echo "build tessaly_test_tone and tessaly_test_tap_holder first" >&2; exit 1; }
source "$root/scripts/lib/private-pipewire.sh"

resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$pw_server_pid/status"; }
settle() { sleep 4; }

# One stage, in a subshell of its own (its server ends with it): a fresh server, the players, and
# the holder stopped at `stop` (none: no holder).
stage() {
  local stop=$1 label=$2 empty pids=() i
  private_pipewire_begin
  private_pipewire_daemons
  settle
  empty=$(resident)
  for ((i = 1; i <= players; i++)); do
    private_pipewire_start "player$i" "$tone" "player$i" "bench.player.$i" $((200 + 37 * i)) 0.01 -
    pids+=("$started_pid")
  done
  settle
  if [[ $stop != none ]]; then
    private_pipewire_start holder "$holder" "--stop-at=$stop" "$pw_folder/ready" tessaly_speakers "${pids[@]}"
    for ((i = 0; i < 150; i++)); do
      compgen -G "$pw_folder/ready*" >/dev/null && break
      sleep 0.2
    done
    compgen -G "$pw_folder/ready*" >/dev/null || { echo "the tap holder did not get ready" >&2; exit 1; }
    settle
  fi
  printf '  %-38s %s\n' "$label:" $(( ($(resident) - empty) / players ))
}

echo "daemon KiB per player, $players players ($(pipewire --version | grep -m1 -o 'libpipewire [0-9.]*'))"
(stage none "played directly")
(stage "tap$players" "held by taps, no aggregate")
(stage aggregate "held by taps, read by an aggregate")
