#!/usr/bin/env bash
# Builds the board and boots it with its operator console; arguments go to `board`.
# Everything the installation and the build print goes to standard error (nothing when there is
# nothing to build), so standard output carries only what the board prints.
set -euo pipefail
# The board runs in the caller's folder, so that `board-state/` and a relative --state are there.
caller=$PWD
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Ninja's note that it re-checked the globbed folders and its "no work to do" say nothing.
cmake --build build --target board acp34olvan 2>&1 |
  sed -e '/^ninja: no work to do\.$/d' -e '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' >&2
cd "$caller"
exec "$repo/build/board" "$@"
