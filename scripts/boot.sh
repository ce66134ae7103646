#!/usr/bin/env bash
# Builds the board and boots it with its operator console; arguments go to `board`.
# Everything the installation and the build print goes to standard error (nothing when there is
# nothing to build), so standard output carries only what the board prints.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target board acp34olvan 2>&1 | sed '/^ninja: no work to do\.$/d' >&2
exec build/board "$@"
