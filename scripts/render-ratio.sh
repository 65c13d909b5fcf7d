#!/usr/bin/env bash
# The side-by-side/per-application time ratio of one render_bench shape, measured so that a loaded
# machine biases it less: the two paths run alternately (ABAB), each pinned to the same core with
# taskset, several rounds; prints each round's ratio of processor times and the medians.
#
#   scripts/render-ratio.sh [rounds, default 7]
#
# TESSALY_BUILD_DIR picks the build (default build/), CORE the core (default the last one), SHAPE
# the case without its path (default 32 applications, 10 bands, 512 frames), KERNEL the
# side-by-side path (default the widest this processor runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${TESSALY_BUILD_DIR:-$root/build}/bench/render_bench
rounds=${1:-7}
core=${CORE:-$(($(nproc) - 1))}
shape=${SHAPE:-mix/apps:32/tone:10band/frames:512/rate:48000/chain:neutral/layout:interleaved}
[ -x "$bench" ] || { echo "no render_bench at $bench: build it first" >&2; exit 1; }
if [ -z "${KERNEL:-}" ]; then
  KERNEL=$("$bench" --benchmark_list_tests --benchmark_filter="$shape/path:" | grep -v perApplication | head -1 |
    sed 's|.*/path:\([a-z0-9]*\).*|\1|')
fi
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
median_of() {  # the median processor time (ns) of one path, three repetitions
  taskset -c "$core" "$bench" --benchmark_filter="$shape/path:$1/" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$csv" --benchmark_out_format=csv >/dev/null 2>&1
  grep '_median"' "$csv" | awk -F, '{print $4}'
}
for round in $(seq "$rounds"); do
  echo "$(median_of perApplication) $(median_of "$KERNEL")"
done | awk -v kernel="$KERNEL" '
  { a[NR] = $1; b[NR] = $2; r[NR] = $2 / $1; printf "round %d: per application %.1f us, %s %.1f us, ratio %.3f\n", NR, $1 / 1000, kernel, $2 / 1000, $2 / $1 }
  function median(v, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
                                      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
  END { printf "median: per application %.1f us, %s %.1f us, ratio %.3f (median of the rounds'"'"' ratios)\n", median(a, NR) / 1000, kernel, median(b, NR) / 1000, median(r, NR) }'
