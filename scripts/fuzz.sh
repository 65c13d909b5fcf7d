#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan into build-fuzz/ (or
# $TESSALY_FUZZ_BUILD_DIR) and runs each for the given number of seconds (default 60), starting
# from its seed corpus. Stops with a non-zero status at the first target with a finding; the
# input that caused it is left in <build>/findings/<target>/. New inputs the fuzzer finds go to
# <build>/corpus/<target>/, never into the seed corpus.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# Needs clang and its libFuzzer and sanitizer runtimes (Debian: clang, libclang-rt-14-dev), which
# the normal build does not; they are installed here when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
jobs=${TESSALY_FUZZ_BUILD_JOBS:-4}

"$root/scripts/install-deps.sh"
fuzz_packages=(clang libclang-rt-14-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The longest input each target is given: its parser's own read limit, plus what the target puts
# before the document (a selector byte, a frame's header) and one byte to step over the limit,
# so that inputs as deep or as long as the app accepts are reached. Others: 64 KiB.
max_len_of() {
  case "$1" in
    browser_bridge_handshake) echo 16384 ;;        # a request head of at most 8 KiB
    browser_bridge_message) echo 512001 ;;         # a message of at most 512,000 bytes
    browser_extension_message) echo 1048581 ;;     # selector, header, a frame of at most 1 MiB
    browser_tab_records) echo 512002 ;;            # selector, a snapshot of at most 512,000 bytes
    configuration_export) echo 8388609 ;;          # an import of at most 8 MiB
    crash_report) echo 600000 ;;                   # a log of 512 KiB and a session of 64 KiB
    desktop_entry) echo 1048577 ;;                 # an entry of at most 1 MiB
    settings_file | device_memory_document | device_profiles | hot_key_shortcuts | outbox)
      echo 67108865 ;;                             # the settings file, at most 64 MiB
    equalizer_document) echo 1000001 ;;            # a stored document of at most 1,000,000 bytes
    flatpak_info | process_cgroup) echo 65537 ;;   # a sandbox record of at most 64 KiB
    handoff_records) echo 4194306 ;;               # selector, a record of at most 4 MiB
    now_playing_artwork) echo 180225 ;;            # artwork text of at most 180,224 bytes
    now_playing_stream) echo 524289 ;;             # lines beyond the 256 KiB line buffer
    update_feed) echo 65537 ;;                     # a feed of at most 64 KiB
    world_file) echo 16777217 ;;                   # a world file of at most 16 MiB
    *) echo 65536 ;;
  esac
}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALY_BUILD_FUZZERS=ON -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
# Leaks are reported too; a sanitizer report ends the run with the input kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$target"
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  echo "== $target: ${seconds} s"
  # libFuzzer grows lengths gradually from the seeds' up to the limit.
  if ! "$build/fuzz/fuzz_$target" "$work" "$seeds" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
      -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
      >"$build/findings/$target.log" 2>&1; then
    tail -n 60 "$build/findings/$target.log"
    echo "== $target: finding, see $findings/ and $build/findings/$target.log" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/findings/$target.log" | sed "s/^/   /"
done
echo "== no findings"
