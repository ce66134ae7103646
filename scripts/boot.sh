#!/usr/bin/env bash
# Builds the board and boots it with its operator console; arguments go to `board`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target board acp34olvan
exec build/board "$@"
