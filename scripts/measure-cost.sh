#!/usr/bin/env bash
# Measures what the app costs on the processor in three situations, each in a fresh profile on a
# private X server: "idle" (panel closed), "equalizer" (the quick panel open with its equaliser and
# live spectrum) and "welcome" (the first-time setup's welcome page waiting for a key). It reads
# the clock ticks of the app's threads from /proc/<pid>/task/*/stat over a fixed interval and
# reports percent of one core, apart for the simulated devices' render threads ("tessaly-render":
# the stand-in for the sound server's own work) and for everything else (the app).
#
#   scripts/measure-cost.sh [seconds per situation, default 20]
#
# Needs a built app (scripts/build.sh) and Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_BUILD_DIR:-$root/build}
app="$build/apps/tessaly/tessaly"
seconds=${1:-20}
settle=${SETTLE_SECONDS:-6}
ticks=$(getconf CLK_TCK)
[ -x "$app" ] || { echo "no app at $app: build it first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display_number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done

# Ticks of the app's threads: "<render ticks> <other ticks>".
thread_ticks() {
  local render=0 other=0 stat name rest utime stime
  for stat in /proc/"$app_pid"/task/*/stat; do
    [ -r "$stat" ] || continue
    rest=$(cat "$stat" 2>/dev/null) || continue
    name=${rest#*(}; name=${name%%)*}
    rest=${rest##*) }
    # Fields after the name: state is 3, utime 14, stime 15 (1-based over the whole line).
    read -r -a fields <<<"$rest"
    utime=${fields[11]}; stime=${fields[12]}
    if [ "$name" = "tessaly-render" ]; then render=$((render + utime + stime)); else other=$((other + utime + stime)); fi
  done
  echo "$render $other"
}

run_case() {
  local name=$1 settings=$2 reopen=$3
  local profile="$work/$name"
  mkdir -p "$profile/config/tessaly" "$profile/data" "$profile/cache" "$profile/runtime"
  chmod 700 "$profile/runtime"
  printf '%s\n' "$settings" >"$profile/config/tessaly/settings.json"
  env XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
    XDG_RUNTIME_DIR="$profile/runtime" "$app" >"$profile/app.log" 2>&1 &
  app_pid=$!
  sleep 2
  if [ "$reopen" = yes ]; then
    # A second launch asks the running app to show its panel.
    env XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
      XDG_RUNTIME_DIR="$profile/runtime" "$app" >/dev/null 2>&1 || true
  fi
  sleep "$settle"
  read -r render0 other0 < <(thread_ticks)
  sleep "$seconds"
  read -r render1 other1 < <(thread_ticks)
  awk -v n="$name" -v r=$((render1 - render0)) -v o=$((other1 - other0)) -v t="$ticks" -v s="$seconds" \
    'BEGIN { printf "%-10s app %5.2f %% of a core   simulated devices %5.2f %%\n", n, 100 * o / t / s, 100 * r / t / s }'
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

done_intro='{"hasCompletedPermissionIntroduction": true'
# The equaliser on with the shipped presets (as "Open Panel" in the master volume's menu leaves it).
tone='"{\"schemaVersion\":2,\"extendedRangeEnabled\":false,\"applicationOverridesEnabled\":false,\"enabled\":true,\"presets\":[{\"id\":\"00000000-0000-4000-8000-000000000000\",\"name\":\"默认\",\"tone\":{\"bands\":[],\"preamp\":0.0,\"automaticHeadroom\":true,\"bypass\":false},\"localizedName\":true},{\"id\":\"00000000-0000-4000-8000-000000000001\",\"name\":\"低音增强\",\"tone\":{\"bands\":[{\"id\":\"00000000-0000-4000-8000-000000000011\",\"enabled\":true,\"type\":\"lowShelf\",\"frequency\":180.0,\"gain\":4.0,\"q\":0.707}],\"preamp\":0.0,\"automaticHeadroom\":true,\"bypass\":false},\"localizedName\":true},{\"id\":\"00000000-0000-4000-8000-000000000002\",\"name\":\"清晰明亮\",\"tone\":{\"bands\":[{\"id\":\"00000000-0000-4000-8000-000000000012\",\"enabled\":true,\"type\":\"highShelf\",\"frequency\":4000.0,\"gain\":3.0,\"q\":0.707}],\"preamp\":0.0,\"automaticHeadroom\":true,\"bypass\":false},\"localizedName\":true},{\"id\":\"00000000-0000-4000-8000-000000000003\",\"name\":\"柔和听感\",\"tone\":{\"bands\":[{\"id\":\"00000000-0000-4000-8000-000000000012\",\"enabled\":true,\"type\":\"highShelf\",\"frequency\":4000.0,\"gain\":-3.0,\"q\":0.707}],\"preamp\":0.0,\"automaticHeadroom\":true,\"bypass\":false},\"localizedName\":true}],\"assignments\":{},\"selectedPresetID\":\"00000000-0000-4000-8000-000000000000\"}"'
run_case idle "$done_intro}" no
run_case equalizer "$done_intro, \"quickPanelEqualizerExpanded\": true, \"toneEqualizerConfiguration\": $tone}" yes
run_case welcome '{}' no
