# A private, headless PipeWire for the scripts that try or measure the app over PipeWire (sourced):
# its own runtime, state, config, data and cache folders and its own D-Bus session bus; pipewire,
# wireplumber, pipewire-pulse; two null sinks, "tessaly_speakers" (the default) and
# "tessaly_headset". The machine's own sound server and settings are never touched. Everything
# started here is ended by its pid, newest first, and the folder removed, when the script exits.
# Under scripts/with-pipewire-1.4.sh (TESSALY_PIPEWIRE_PREFIX set) the daemons and the tools run
# from that prefix, as the test fixture runs them; what the script starts keeps the client library
# its environment chose.
#
#   private_pipewire_begin            # sets $pw_folder and the environment that reaches the server
#   private_pipewire_daemons          # (again after private_pipewire_kill_server to restart)
#   private_pipewire_start <log> <command...>   # a child ended at exit; its pid in $started_pid
#   private_pipewire_tool <command...>          # pw-cli, wpctl, pw-dump ... of the server's version
#   private_pipewire_kill_server      # SIGKILL to pipewire alone, as a crash

source "$(dirname "${BASH_SOURCE[0]}")/pipewire-prefix.sh"
pw_children=()
pw_server_pid=""

private_pipewire_begin() {
  local program
  for program in dbus-daemon pipewire wireplumber pipewire-pulse pw-cli wpctl; do
    command -v "$program" >/dev/null || { echo "missing $program: run scripts/install-deps.sh" >&2; exit 1; }
  done
  pw_folder=$(mktemp -d /tmp/tessaly-private-pipewire-XXXXXX)
  mkdir -p "$pw_folder"/{run,state,config,cache,data/applications,logs}
  chmod 700 "$pw_folder/run"
  export XDG_RUNTIME_DIR="$pw_folder/run" PIPEWIRE_RUNTIME_DIR="$pw_folder/run" XDG_STATE_HOME="$pw_folder/state"
  export XDG_CONFIG_HOME="$pw_folder/config" XDG_DATA_HOME="$pw_folder/data" XDG_CACHE_HOME="$pw_folder/cache"
  export PULSE_RUNTIME_PATH="$pw_folder/run/pulse" PULSE_SERVER="unix:$pw_folder/run/pulse/native"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$pw_folder/run/bus"
  unset PIPEWIRE_REMOTE
  trap private_pipewire_end EXIT
  trap 'exit 130' INT TERM
  private_pipewire_start dbus dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
  private_pipewire_wait "the session bus" test -S "$pw_folder/run/bus"
}

private_pipewire_end() {
  local i
  for ((i = ${#pw_children[@]} - 1; i >= 0; i--)); do kill "${pw_children[i]}" 2>/dev/null || true; done
  for i in "${pw_children[@]}"; do wait "$i" 2>/dev/null || true; done
  rm -rf "$pw_folder"
}

private_pipewire_start() {
  local name=$1
  shift
  "$@" >>"$pw_folder/logs/$name.log" 2>&1 &
  started_pid=$!
  pw_children+=("$started_pid")
}

# Through env, so that $started_pid is the daemon's own.
pw_daemon_env=()
if [[ -n ${TESSALY_PIPEWIRE_PREFIX:-} ]]; then mapfile -t pw_daemon_env < <(pipewire_prefix_daemon_assignments); fi
private_pipewire_tool() { env "${pw_daemon_env[@]}" "$@"; }

# private_pipewire_wait <what> <command...>: until the command succeeds, at most 10 s.
private_pipewire_wait() {
  local what=$1 attempt
  shift
  for attempt in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "$what did not come up; logs in $pw_folder/logs" >&2
  exit 1
}

private_pipewire_sink() {  # <name> <description> <priority>
  private_pipewire_wait "the sink $1" private_pipewire_tool pw-cli create-node adapter "{ factory.name=support.null-audio-sink
    node.name=$1 node.description=\"$2\" media.class=Audio/Sink object.linger=true audio.position=[FL FR]
    audio.rate=48000 monitor.channel-volumes=true priority.session=$3 }"
}

private_pipewire_daemons() {
  rm -f "$pw_folder/run/pipewire-0" "$pw_folder/run/pipewire-0.lock"
  private_pipewire_start pipewire env "${pw_daemon_env[@]}" pipewire
  pw_server_pid=$started_pid
  private_pipewire_wait pipewire test -S "$pw_folder/run/pipewire-0"
  private_pipewire_start wireplumber env "${pw_daemon_env[@]}" wireplumber
  private_pipewire_start pipewire-pulse env "${pw_daemon_env[@]}" pipewire-pulse
  private_pipewire_sink tessaly_speakers Speakers 1000
  private_pipewire_sink tessaly_headset Headset 900
  private_pipewire_wait "the default sink" private_pipewire_tool wpctl inspect @DEFAULT_AUDIO_SINK@
}

private_pipewire_kill_server() {
  kill -KILL "$pw_server_pid" 2>/dev/null || true
  wait "$pw_server_pid" 2>/dev/null || true
}
