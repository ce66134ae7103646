#!/usr/bin/env bash
# Runs `board` on an end-to-end script and compares its output with the expected text.
# A script line "#!board OPTIONS..." gives the options of the run; other lines starting with
# "#" are comments. A line "#!status N" gives the exit status the run must end with (0 when there
# is none: the load module is alive at the end). A fresh state folder is made for every run.
# Paths may be relative to the folder it is called from.
#
# With E2E_REGENERATE=1 in the environment the expected file is written from the output instead
# (the exit status is still checked); `git diff tests/e2e` then shows what changed:
#   E2E_REGENERATE=1 ctest --test-dir build -R '^e2e\.'
set -u
if [ $# -ne 3 ]; then
  echo "usage: run_e2e.sh BOARD SCRIPT EXPECTED" >&2
  exit 2
fi
board=$(realpath -- "$1") script=$(realpath -- "$2") expected=$(realpath -m -- "$3")
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
opts=$(sed -n 's/^#!board[[:space:]]*//p' "$script")
want=$(sed -n 's/^#!status[[:space:]]*//p' "$script")
want=${want:-0}
# shellcheck disable=SC2086
actual=$(cd "$state" && "$board" --state "$state/board-state" $opts < "$script" 2>&1)
status=$?
if [ "$status" -ne "$want" ]; then
  printf 'board exited with status %d, not %d\n%s\n' "$status" "$want" "$actual"
  exit 1
fi
if [ "${E2E_REGENERATE:-0}" = 1 ]; then
  printf '%s\n' "$actual" >"$expected"
  exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "output of $script differs from $expected"
  exit 1
fi
