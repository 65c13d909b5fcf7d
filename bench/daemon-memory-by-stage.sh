#!/usr/bin/env bash
# Where the PipeWire daemon's memory per tapped player goes, stage by stage, over a private
# headless server (the system's PipeWire): N tone players played directly, then held by a muting
# tap each without an aggregate (tessaly_test_tap_holder --stop-at=tapN), then with the aggregate
# that reads each tap on two mono inputs (--stop-at=aggregate). Prints the daemon's resident
# growth per player at each stage, and the records the daemon keeps per player for the ports of
# client nodes (a stream's, a pw_filter's): one for each such port and one for each link end on it,
# about 178 KiB each whatever the port's buffers are (module-client-node's `struct mix`). Needs a
# build with the test helpers; scripts/with-pipewire-1.4.sh runs it over PipeWire 1.4.
# A last stage plays the players into the two ports of one client sink instead (pw-loopback's
# capture side), the arrangement in which a player adds only the two link ends on those ports.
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
source "$root/bench/support/daemon-records.sh"
settle() { sleep 4; }

# One stage, in a subshell of its own (its server ends with it): a fresh server, the players, and
# the holder stopped at `stop` (none: no holder; shared: no holder, the players into a client sink).
stage() {
  local stop=$1 label=$2 empty empty_records pids=() i target=-
  private_pipewire_begin
  private_pipewire_daemons
  if [[ $stop == shared ]]; then
    target=bench.shared.sink
    private_pipewire_start loopback env "${pw_daemon_env[@]}" pw-loopback \
      --capture-props="media.class=Audio/Sink node.name=$target audio.position=[FL FR]" \
      --playback-props="target.object=tessaly_speakers"
  fi
  settle
  empty=$(resident)
  empty_records=$(client_node_records)
  for ((i = 1; i <= players; i++)); do
    private_pipewire_start "player$i" "$tone" "player$i" "bench.player.$i" $((200 + 37 * i)) 0.01 "$target"
    pids+=("$started_pid")
  done
  settle
  if [[ $stop != none && $stop != shared ]]; then
    private_pipewire_start holder "$holder" "--stop-at=$stop" "$pw_folder/ready" tessaly_speakers "${pids[@]}"
    for ((i = 0; i < 150; i++)); do
      compgen -G "$pw_folder/ready*" >/dev/null && break
      sleep 0.2
    done
    compgen -G "$pw_folder/ready*" >/dev/null || { echo "the tap holder did not get ready" >&2; exit 1; }
    settle
  fi
  local kib records
  kib=$(( ($(resident) - empty) / players ))
  records=$(client_node_records)
  printf '  %-40s %5s %9s\n' "$label:" "$kib" "$(awk "BEGIN { printf \"%.2f\", ($records - $empty_records) / $players }")"
}

echo "daemon per player, $players players ($(private_pipewire_tool pipewire --version | grep -m1 -o 'libpipewire [0-9.]*')):"
printf '  %-40s %5s %9s\n' "" KiB records
(stage none "played directly")
(stage "tap$players" "held by taps, no aggregate")
(stage aggregate "held by taps, read by an aggregate")
(stage shared "into two shared ports of a client sink")
