#!/usr/bin/env bash
# Starts the app again and again and ends each run with SIGTERM at a random instant of its
# start-up or of its running (half the runs within the first 200 ms, the rest within 1.5 s).
# Every run must exit with status 0 and leave its crash marker armed and empty.
#
#   scripts/sigterm-stress.sh [runs]          default 200; needs a build (scripts/build.sh)
#
# The signal is sent once the app catches SIGTERM (it does so first thing in main); before that
# moment the system ends any program that receives it, whatever the program does.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=${TESSALY_APP:-${TESSALY_BUILD_DIR:-$root/build}/apps/tessaly/tessaly}
runs=${1:-200}
[[ -x $app ]] || { echo "no app at $app: build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

app=$(readlink -f "$app")

catchesTerm() {  # the app itself (not the shell that starts it) has bit 15, SIGTERM, caught
    local mask
    [[ $(readlink -f "/proc/$1/exe" 2>/dev/null) == "$app" ]] || return 1
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
    [[ -n $mask ]] && (( (16#$mask >> 14) & 1 ))
}

for ((run = 1; run <= runs; run++)); do
    home=$work/$run
    mkdir -p "$home"/{config,data,cache,runtime}
    chmod 700 "$home/runtime"
    env -u TESSALY_UNDER_TEST -u TESSALY_WORLD \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
        "$app" >"$home/log" 2>&1 &
    pid=$!
    for ((wait = 0; wait < 5000; wait++)); do
        catchesTerm "$pid" && break
        sleep 0.001
    done
    if ((RANDOM % 2)); then delay=$((RANDOM % 200)); else delay=$((RANDOM % 1500)); fi
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    marker=$(find "$home/data" -name fatal-signal -type f | head -n 1)
    problem=""
    if ((status != 0)); then
        problem="exit status $status"
    elif [[ -z $marker ]]; then
        problem="no crash marker armed"
    elif [[ -s $marker ]]; then
        problem="crash marker set"
    fi
    if [[ -n $problem ]]; then
        ((failures++))
        echo "run $run (SIGTERM after ${delay} ms): $problem; log:" >&2
        tail -n 20 "$home/log" >&2
    fi
    rm -rf "$home"
done

echo "$runs runs, $failures failed"
((failures == 0))
