#!/usr/bin/env bash
# Runs a bench with the realtime scheduling a desktop gives PipeWire: rtkit makes the data thread
# of the server and of every client SCHED_FIFO. A container or CI machine usually gives none, and
# at small server cycles (256 frames, 5 ms) a client then misses a cycle now and then, with or
# without Tessaly. This gives each PipeWire data thread of the bench's private server, its players
# and the bench itself SCHED_FIFO as it appears (PipeWire's data threads carry their process's
# name; other threads keep theirs), the app's too where the bench starts it (`tessaly`), and its
# helper processes' (`tessaly-handoff`: a menu quit's service plays every player through a filter
# of its own while it blends). Needs the right to set realtime priorities (CAP_SYS_NICE).
#
#   bench/realtime-data-threads.sh build/bench/pipewire_seamless_bench --benchmark_filter=quantum:256
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 BENCH [ARGUMENTS...]" >&2; exit 2; }
chrt -f 1 true 2>/dev/null || { echo "this user may not set realtime priorities" >&2; exit 1; }

bench_name=$(basename "$1" | cut -c1-15)
# A pass reads the names with the shell's own `read`: a `cat` per thread made a pass take 1.6 s
# on a machine running 167 such processes, and a process of ours that had just started played
# that long without realtime scheduling, under load often missing cycles of the whole output.
give_realtime() {
  declare -A given
  local pid name task tid thread
  while :; do
    for pid in $(pgrep -x "$bench_name|pipewire|tessaly|tessaly-handoff|tessaly_test_.*"); do
      { read -r name < "/proc/$pid/comm"; } 2>/dev/null || continue
      for task in /proc/"$pid"/task/*; do
        tid=${task##*/}
        [[ $tid == "$pid" || -n ${given[$tid]:-} ]] && continue
        { read -r thread < "$task/comm"; } 2>/dev/null || continue
        [[ $thread == "$name" ]] || continue
        chrt -f -p 70 "$tid" 2>/dev/null && given[$tid]=1
      done
    done
    sleep 0.01
  done
}
give_realtime &
watcher=$!
trap 'kill "$watcher" 2>/dev/null' EXIT
"$@"
