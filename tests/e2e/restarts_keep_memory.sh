#!/usr/bin/env bash
# Restarts do not grow the host process: `board` is fed warm restarts through a pipe, and its
# resident size after RESTARTS of them must stay within LIMIT_KB of its size after 10.
# Usage: restarts_keep_memory.sh BOARD SANITIZED
# A sanitized build keeps freed memory on purpose, so there only the restarts themselves are
# checked (the board goes through them and ends cleanly).
set -u
board=$1 sanitized=${2:-OFF}
restarts=1000
limit_kb=1024
if [ "$sanitized" = ON ] || [ "$sanitized" = 1 ]; then
  restarts=50
  limit_kb=
fi
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$board" --state "$work/state" <"$work/in" >"$work/out" 2>&1 &
pid=$!
exec 3>"$work/in"

# The resident size once every line written so far has run: a line with a mark is written and
# its answer awaited.
resident_after() {
  echo "sim kill mark-$1" >&3
  for ((i = 0; i < 6000; ++i)); do
    grep -q "no process mark-$1" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q "no process mark-$1" "$work/out"; then
    echo "board did not get to mark $1"
    tail -5 "$work/out"
    exit 1
  fi
  awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"
}

restart() {
  for ((r = 0; r < $1; ++r)); do echo "sim restart warm" >&3; done
}

restart 10
after10=$(resident_after 10) || { echo "$after10"; exit 1; }
restart $((restarts - 10))
afterAll=$(resident_after all) || { echo "$afterAll"; exit 1; }
exec 3>&-
wait "$pid"
status=$?
if [ $status -ne 0 ]; then
  echo "board exited with status $status"
  tail -5 "$work/out"
  exit 1
fi
expected='^(sim kill: no process mark-|sim restart: the load module was ended and booted again)'
if grep -Ev "$expected" "$work/out" | grep -q .; then
  echo "unexpected output:"
  grep -Ev "$expected" "$work/out" | head -5
  exit 1
fi
echo "resident after 10 restarts: $after10 kB, after $restarts: $afterAll kB"
if [ -n "$limit_kb" ] && [ $((afterAll - after10)) -gt "$limit_kb" ]; then
  echo "the board grew by $((afterAll - after10)) kB over $((restarts - 10)) restarts"
  exit 1
fi
