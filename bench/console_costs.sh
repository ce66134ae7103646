#!/usr/bin/env bash
# The console's costs per request, each beside its reference in one run: 16,000 `sim eeci set`
# requests of the same eight MACs against 2,000 (held to 9 times the time), and 4,000
# `sim npu plant` lines against 500 (held to 10 times). Each figure is the median wall time of
# REPEATS runs of `board` on a fresh state folder, the boot included.
# Usage: bench/console_costs.sh [BOARD] [REPEATS]
set -u
board=${1:-build/board} repeats=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sets() {
  echo 'sim eeci connect'
  for ((i = 1; i <= $1; ++i)); do echo "sim eeci set 02:00:00:00:00:0$((i % 8)) 0 0 $((i % 4 + 1))"; done
}
plants() {
  for ((i = 1; i <= $1; ++i)); do printf 'sim npu plant 3149 ptn %08x:32 action 0 1\n' $((0x0a000000 + i)); done
}

# The median of REPEATS runs on the input file, in milliseconds.
median_ms() {
  local times=()
  for ((r = 0; r < repeats; ++r)); do
    rm -rf "$work/state"
    local start end
    start=$(date +%s%N)
    "$board" --state "$work/state" <"$1" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((repeats + 1) / 2))p"
}

# ratio NAME MEASURED REFERENCE LIMIT
ratio() {
  awk -v n="$1" -v a="$2" -v b="$3" -v l="$4" 'BEGIN {
    r = a / b
    printf "ratio %s: %.2f, at most %.2f: %s\n", n, r, l, r <= l ? "holds" : "DOES NOT HOLD"
  }'
}

sets 2000 >"$work/sets-2000"
sets 16000 >"$work/sets-16000"
plants 500 >"$work/plants-500"
plants 4000 >"$work/plants-4000"
s2=$(median_ms "$work/sets-2000")
s16=$(median_ms "$work/sets-16000")
p5=$(median_ms "$work/plants-500")
p40=$(median_ms "$work/plants-4000")
echo "sim eeci set: 2,000 in $s2 ms, 16,000 in $s16 ms (medians of $repeats runs)"
echo "sim npu plant: 500 in $p5 ms, 4,000 in $p40 ms (medians of $repeats runs)"
ratio "16,000 sets / 2,000 sets" "$s16" "$s2" 9
ratio "4,000 plants / 500 plants" "$p40" "$p5" 10
