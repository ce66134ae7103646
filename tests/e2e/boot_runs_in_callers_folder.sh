#!/usr/bin/env bash
# scripts/boot.sh builds in the project folder but runs the board in the caller's folder, so the
# default state folder and a relative --state land where the user stands. The installation and
# the build are stubbed out here; the stand-in board prints its folder and arguments.
# Usage: boot_runs_in_callers_folder.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/repo/build" "$work/bin" "$work/here"
cp "$src/scripts/boot.sh" "$work/repo/scripts/boot.sh"
printf '#!/usr/bin/env bash\n' >"$work/repo/scripts/install-deps.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/cmake"
printf '#!/usr/bin/env bash\necho "$PWD $*"\n' >"$work/repo/build/board"
chmod +x "$work/bin/cmake" "$work/repo/build/board"
here=$(cd "$work/here" && pwd -P)
out=$(cd "$here" && PATH="$work/bin:$PATH" bash "$work/repo/scripts/boot.sh" --state s --echo 2>&1)
if [ "$out" != "$here --state s --echo" ]; then
  echo "boot.sh ran the board as: $out (expected: $here --state s --echo)"
  exit 1
fi
