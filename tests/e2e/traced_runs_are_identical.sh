#!/usr/bin/env bash
# A scripted run gives the same bytes on every run with every trace switched on, host addresses
# of the firmware's heap and stacks in its trace records included: three runs, one output.
# Usage: traced_runs_are_identical.sh BOARD SANITIZED
# A sanitized build takes the firmware's memory from its own allocator, whose addresses differ
# from run to run; there only the runs themselves are checked.
set -u
board=$1 sanitized=${2:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script='sim eeci connect
sim eeci set 00:11:22:33:44:55
sim restart warm
sim eeci connect
sim eeci rem 00:11:22:33:44:55
sim tracelog
sim ps'
for run in 1 2 3; do
  printf '%s\n' "$script" | "$board" --state "$work/state$run" --trace all=all >"$work/out$run" 2>&1
  status=$?
  if [ $status -ne 0 ]; then
    echo "run $run: board exited with status $status"
    tail -5 "$work/out$run"
    exit 1
  fi
done
if ! grep -q 'server_p = 0x' "$work/out1"; then
  echo "the trace records hold no address to compare"
  exit 1
fi
[ "$sanitized" = ON ] || [ "$sanitized" = 1 ] && exit 0
for run in 2 3; do
  if ! cmp -s "$work/out1" "$work/out$run"; then
    echo "run $run differs from run 1:"
    diff "$work/out1" "$work/out$run" | head -10
    exit 1
  fi
done
