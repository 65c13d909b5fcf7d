#!/usr/bin/env bash
# Whether one node of ours can hold the players for a daemon cost of two records each: an
# `Audio/Sink` ("Tessaly → Speakers") on two shared input ports, whose own port mixer hands each
# link's block apart (tessaly_bench_shared_port_sink, bench/support/SharedPortMixer.cpp). Over a
# private headless server (the system's PipeWire; scripts/with-pipewire-1.4.sh for 1.4), at each
# quantum: N coded players played directly, then into the sink (following the graph's driver, and
# on 1.x also driving its players' graph as a split bridge's capture side does). Prints the
# daemon's resident growth and client-node records per player, what the sink read (every block one player's, unaltered and
# continuous; each link's block tied to its peer port by the server's name for it), and where the
# held players go when the sink's process is killed, beside a null sink its client owns (as the
# engine's holding node is).
#
#   bench/shared-port-sink.sh [PLAYERS] [QUANTA...]    (default 32 players, quanta 1024 256)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
players=${1:-32}
shift || true
quanta=("$@")
[[ ${#quanta[@]} -gt 0 ]] || quanta=(1024 256)
helper="$build/bench/tessaly_bench_shared_port_sink"
tone="$build/tests/platform/pipewire/tessaly_test_tone"
[[ -x $helper && -x $tone ]] || { echo "build tessaly_bench_shared_port_sink and tessaly_test_tone first" >&2; exit 1; }
source "$root/scripts/lib/private-pipewire.sh"
source "$root/bench/support/daemon-records.sh"
# How many players have both ports linked into the node named $1, and nowhere else.
players_linked_into() {
  private_pipewire_tool pw-dump | python3 -c '
import json, sys
target = sys.argv[1]
objects = json.load(sys.stdin)
props = lambda o: (o.get("info") or {}).get("props") or {}
names = {o["id"]: props(o).get("node.name", "") for o in objects if o["type"].endswith(":Node")}
into = {}
for o in objects:
    if o["type"].endswith(":Link"):
        info = o["info"]
        into.setdefault(info["output-node-id"], []).append(names.get(info["input-node-id"], ""))
print(sum(1 for node, name in names.items() if name.startswith("bench.player.") and sorted(into.get(node, [])) == [target, target]))' "$1"
}
wait_for() {  # <seconds> <command...>: until the command prints what wait_value holds
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 20; i++)); do
    [[ $("$@") == "$wait_value" ]] && return 0
    sleep 0.05
  done
  return 1
}
settle() { sleep 4; }

# Every other player asks for asynchronous scheduling, as on 1.x a stream without realtime
# processing does (its links hand buffers over in a pair of areas); 0.3.65 has no such thing.
start_players() {  # <target>
  local i
  for ((i = 1; i <= players; i++)); do
    private_pipewire_start "player$i" "$tone" "bench.player.$i" - "code:$i" 0 "$1" - "node.async=$(( i % 2 ? 1 : 0 ))"
  done
}

# The time from a SIGKILL of the holder (pid $1) until every player plays on the default output.
kill_and_time_fallback() {
  local started now
  started=$(date +%s%N)
  kill -KILL "$1"
  wait "$1" 2>/dev/null || true
  wait_value=$players
  if wait_for 20 players_linked_into tessaly_speakers; then
    now=$(date +%s%N)
    echo "all $players on the default output after $(( (now - started) / 1000000 )) ms"
  else
    echo "only $(players_linked_into tessaly_speakers) of $players on the default output after 20 s"
  fi
}

server() {  # <quantum>: a fresh private server at that quantum
  private_pipewire_begin
  private_pipewire_daemons
  private_pipewire_tool pw-metadata -n settings 0 clock.force-quantum "$1" >/dev/null
}

shared_memory() { awk '/^RssShmem:/ { print $2 }' "/proc/$pw_server_pid/status"; }

per_player() {  # <label> <empty KiB> <empty shared KiB> <empty records>
  printf '  %s: %s KiB (%s of it shared memory), %s records per player\n' "$1" $(( ($(resident) - $2) / players )) \
    $(( ($(shared_memory) - $3) / players )) "$(awk "BEGIN { printf \"%.2f\", ($(client_node_records) - $4) / $players }")"
}

direct_stage() {  # <quantum>
  local empty empty_shared empty_records
  server "$1"
  settle
  empty=$(resident)
  empty_shared=$(shared_memory)
  empty_records=$(client_node_records)
  start_players -
  settle
  per_player direct "$empty" "$empty_shared" "$empty_records"
}

shared_stage() {  # <quantum> <label> [driver]
  local empty empty_shared empty_records report sink
  server "$1"
  report="$pw_folder/report"
  private_pipewire_start sink "$helper" sink bench.shared.sink "Tessaly → Speakers" "$report" ${3:+"$3"}
  sink=$started_pid
  settle
  empty=$(resident)
  empty_shared=$(shared_memory)
  empty_records=$(client_node_records)
  start_players bench.shared.sink
  wait_value=$players
  wait_for 20 players_linked_into bench.shared.sink || echo "  only $(players_linked_into bench.shared.sink) players linked into the sink"
  settle
  per_player "$2" "$empty" "$empty_shared" "$empty_records"
  kill -USR1 "$sink"
  wait_value=yes
  wait_for 10 bash -c "[[ -f '$report' ]] && echo yes" || echo "  no report from the sink"
  sed 's/^/  read: /' "$report" | awk '!/^  read: player / || ++shown <= 3'
  awk -v n="$players" '/^player / { seen++; if ($4 == 0 || $5 == 0) empty++; if ($10 > gaps) gaps = $10; if ($11 > gaps) gaps = $11 }
    END { printf "  players read on both ports: %d of %d; most blocks one player lost: %d\n", seen - empty, n, gaps }' "$report"
  # Stopped as a stopped app would stop it: do its players stall with it, or go on unread?
  mv "$report" "$report.before"
  kill -STOP "$sink"
  sleep 2
  kill -CONT "$sink"
  sleep 1
  kill -USR1 "$sink"
  wait_for 10 bash -c "[[ -f '$report' ]] && echo yes" || echo "  no report from the sink"
  awk 'FNR == 1 { file++ } /^graph_cycles_missed/ { missed[file] = $2 } /^player / { gaps[file, $2] = $10 + $11 }
    END { for (id = 1; id <= '"$players"'; id++) went += gaps[2, id] > gaps[1, id]
      printf "  sink stopped 2 s: its graph missed %d cycles; %d of %d players went on unread meanwhile\n",
        missed[2] - missed[1], went, '"$players"' }' "$report.before" "$report"
  printf '  kill -9 of the sink: '
  kill_and_time_fallback "$sink"
}

null_stage() {  # <quantum>
  local sink
  server "$1"
  private_pipewire_start holder "$helper" null-sink bench.null.sink "Tessaly → Speakers"
  sink=$started_pid
  settle
  start_players bench.null.sink
  wait_value=$players
  wait_for 20 players_linked_into bench.null.sink || echo "  only $(players_linked_into bench.null.sink) players linked into the null sink"
  printf '  kill -9 of a null sink'"'"'s client: '
  kill_and_time_fallback "$sink"
}

# Each stage in a subshell of its own (its server ends with it).
version=$(private_pipewire_tool pipewire --version | grep -m1 -o 'libpipewire [0-9.]*')
for quantum in "${quanta[@]}"; do
  echo "== quantum $quantum, $players players ($version)"
  (direct_stage "$quantum")
  (shared_stage "$quantum" "shared sink")
  # A stream's cycle is triggered only where it drives, which 0.3.65 does not let it at the lowest
  # driver priority; the engine splits its bridges on 1.x only.
  [[ $version == "libpipewire 0."* ]] || (shared_stage "$quantum" "shared sink driving its players" driver)
  (null_stage "$quantum")
done
