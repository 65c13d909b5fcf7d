#!/usr/bin/env bash
# What the app costs over PipeWire: a private, headless PipeWire (scripts/lib/private-pipewire.sh)
# with 8 players (the test player tessaly_test_tone), the app on it offscreen in a fresh profile.
# Reports, at idle (panel closed): percent of one core over the app's threads (clock ticks from
# /proc/<pid>/task/*/stat over a fixed interval), resident memory and threads; then the daemons
# killed (pipewire with SIGKILL) and started again: how long until the app's log says it is back
# ("Reconnected to PipeWire"), and how long the app's main thread takes to answer a second
# launch (the single-instance handshake) before, during and after the restart.
#
#   scripts/measure-pipewire-cost.sh [seconds of the idle measurement, default 20]
#
# Needs a build with the test hooks (scripts/build.sh; the players are a test program).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
app="$build/apps/tessaly/tessaly"
tone="$build/tests/platform/pipewire/tessaly_test_tone"
seconds=${1:-20}
settle=${SETTLE_SECONDS:-6}
ticks=$(getconf CLK_TCK)
for program in "$app" "$tone"; do [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }; done
source "$root/scripts/lib/private-pipewire.sh"

private_pipewire_begin
private_pipewire_daemons
players=()
start_players() {
  players=()
  local i
  for i in $(seq 8); do
    private_pipewire_start "player$i" "$tone" "Player$i" "org.example.Player$i" $((200 + 110 * i)) 0.05 -
    players+=("$started_pid")
  done
}
start_players
mkdir -p "$XDG_CONFIG_HOME/tessaly"
printf '{"hasCompletedPermissionIntroduction": true}\n' >"$XDG_CONFIG_HOME/tessaly/settings.json"
export QT_QPA_PLATFORM=offscreen TESSALY_AUDIO=pipewire
log="$pw_folder/logs/app.log"
private_pipewire_start app "$app"
app_pid=$started_pid
sleep "$settle"

app_ticks() {
  local total=0 stat rest
  for stat in /proc/"$app_pid"/task/*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) }
    read -r -a fields <<<"$rest"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
# Milliseconds a second launch takes to hand over to the running app.
handshake_ms() {
  local begin end
  begin=$(date +%s%N)
  "$app" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - begin) / 1000000))
}

# The slowest of five second launches, 0.1 s apart.
worst_handshake_ms() {
  local worst=0 ms
  for _ in $(seq 5); do
    ms=$(handshake_ms)
    [ "$ms" -gt "$worst" ] && worst=$ms
    sleep 0.1
  done
  echo "$worst"
}

before=$(app_ticks)
sleep "$seconds"
after=$(app_ticks)
awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
  'BEGIN { printf "idle with 8 players: app %.2f %% of a core\n", 100 * t / hz / s }'
grep -E '^(VmRSS|Threads)' "/proc/$app_pid/status" | tr -s '\t ' ' '
echo "second launch answered at idle: $(handshake_ms) ms"

# The daemons go (pipewire killed, its session manager and pulse server after it) and come back.
grep -c "Reconnected to PipeWire" "$log" >"$pw_folder/reconnects.before" || true
killed=$(date +%s%N)
private_pipewire_kill_server
for pid in "${pw_children[@]}"; do
  case "$(cat /proc/"$pid"/comm 2>/dev/null)" in wireplumber | pipewire-pulse) kill "$pid" 2>/dev/null || true ;; esac
done
echo "second launch answered while the daemon is away: at most $(worst_handshake_ms) ms"
restarted=$(date +%s%N)
private_pipewire_daemons
start_players
while [ "$(grep -c "Reconnected to PipeWire" "$log" || true)" -le "$(cat "$pw_folder/reconnects.before")" ]; do
  if [ $(( ($(date +%s%N) - killed) / 1000000 )) -gt 30000 ]; then echo "no reconnect within 30 s" >&2; exit 1; fi
  sleep 0.01
done
back=$(date +%s%N)
echo "back on PipeWire $(((back - restarted) / 1000000)) ms after the daemons began to start again ($(((back - killed) / 1000000)) ms after the kill)"
echo "second launch answered after the restart: at most $(worst_handshake_ms) ms"
kill -0 "$app_pid" && echo "the app ran throughout"
