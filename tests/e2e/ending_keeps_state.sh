#!/usr/bin/env bash
# The memory blocks outlast every way a run of `board` ends: at the end of its input with a
# reader of its output that went away (it goes on to the end, status 0), and by an interrupt, a
# hang-up or a termination (status 128 + the signal). After each a warm start takes the common
# module's block up again, with no failed check.
# Usage: ending_keeps_state.sh BOARD
set -u
board=$1
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

# The next warm start must find the block the last run left.
check_kept() {
  local out
  out=$(printf 'acpolvancmn msi print\n' | "$board" --state "$1" --restart warm 2>&1)
  if grep -q 'fails its check' <<<"$out" || ! grep -q 'IXI_audit_reg' <<<"$out"; then
    fail "after $2 the block was not kept:
$out"
  fi
}

# A reader that has gone before the board writes: the board goes on and ends as usual.
state=$work/piped
mkfifo "$work/out"
printf 'sim help\nsim ps\n' | "$board" --state "$state" >"$work/out" 2>/dev/null &
pid=$!
exec 4<"$work/out" # lets the board open its output...
exec 4<&-          # ...and leaves it without a reader
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "with its reader gone, board ended with status $status, not 0"
check_kept "$state" "a run whose reader went away"

for signal in INT HUP TERM; do
  state=$work/$signal
  rm -f "$work/in" "$work/log"
  mkfifo "$work/in"
  "$board" --state "$state" <"$work/in" >"$work/log" 2>&1 &
  pid=$!
  exec 3>"$work/in"
  echo "sim kill mark" >&3
  for ((i = 0; i < 600; ++i)); do
    grep -q 'no process mark' "$work/log" && break
    sleep 0.05
  done
  grep -q 'no process mark' "$work/log" || fail "board did not get to the mark before SIG$signal"
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  exec 3>&-
  want=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$want" ] || fail "SIG$signal ended board with status $status, not $want"
  check_kept "$state" "SIG$signal"
done
echo "the blocks outlast a reader that went away and SIGINT, SIGHUP and SIGTERM"
