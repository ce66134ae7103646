#!/usr/bin/env bash
# The state folder is the board's alone. Links planted in it are never followed (the board's own
# file or folder takes the link's place and nothing outside is written), a folder or a FIFO where
# a state file belongs is reported and neither aborts nor blocks a start, a tree journal cut
# short (inside a record or at a record boundary) drops the processor's whole kept state so the
# warm start becomes a cold one, and a second board on a folder in use is refused.
# Usage: state_folder_faults.sh BOARD
set -u
board=$1
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
first=
fail() {
  echo "$*"
  exit 1
}

# run STATE INPUT [OPTIONS...]: the board's output in $out, its status in $status; a run that
# does not end within 60 s is a hang (killed when a termination does not end it).
run() {
  local state=$1 input=$2
  shift 2
  out=$(printf '%b' "$input" | timeout -k 5 60 "$board" --state "$state" "$@" 2>&1)
  status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "board hung on $state:
$out"
}
expect_line() {
  grep -qF -- "$1" <<<"$out" || fail "$2: no line \"$1\" in:
$out"
}
fresh() {
  rm -rf "$work/S"
  run "$work/S" 'sim wait 10\n'
  [ "$status" -eq 0 ] || fail "the first start on $work/S ended with status $status"
}

# A memory block file that is a link: the block is forgotten, the file outside stays as it was.
fresh
printf 'victim' >"$work/victim"
rm "$work/S/msi/block-00"
ln -s "$work/victim" "$work/S/msi/block-00"
run "$work/S" 'sim wait 10\n'
expect_line "block-00 cannot be used (it is a link, not followed); the block is forgotten" \
  "a block file that is a link"
[ "$(cat "$work/victim")" = victim ] || fail "a link at block-00 made the board write through it"
[ -f "$work/S/msi/block-00" ] && [ ! -L "$work/S/msi/block-00" ] ||
  fail "the board did not make its own block-00 in the link's place"

# A temporary file planted as a link: the processor's image does not land where it leads.
ln -s "$work/victimB" "$work/S/npu/npu_config.bin.new"
run "$work/S" 'sim wait 10\n'
[ ! -e "$work/victimB" ] || fail "the processor image was written through npu_config.bin.new"

# fs/ as a link: the firmware's folders are made in a folder of the board's own.
rm -rf "$work/S/fs"
mkdir "$work/x"
ln -s "$work/x" "$work/S/fs"
run "$work/S" 'sim wait 10\n'
expect_line "fs (the firmware's files) is a link, not followed" "fs/ as a link"
[ -z "$(ls -A "$work/x")" ] || fail "the firmware's folders were made through the link fs/"
[ -d "$work/S/fs/d/systemfiles/quorl" ] && [ ! -L "$work/S/fs" ] ||
  fail "fs/ was not made again in the link's place"

# A folder or a FIFO where npu_mac.bin belongs: reported, left there, and the start goes on.
for kind in folder FIFO; do
  fresh
  rm "$work/S/npu/npu_mac.bin"
  if [ "$kind" = folder ]; then mkdir "$work/S/npu/npu_mac.bin"; else mkfifo "$work/S/npu/npu_mac.bin"; fi
  run "$work/S" 'sim npu link\n' --restart warm
  [ "$status" -eq 0 ] || fail "a $kind at npu_mac.bin ended the board with status $status:
$out"
  expect_line "npu_mac.bin (processor state) cannot be read (it is a $kind, not a regular file)" \
    "a $kind at npu_mac.bin"
done

# The tree journal cut short: the warm start is refused, the cold start clears the list, and the
# tree holds only the broadcast entry.
journal_cut() {
  local name=$1 size=$2 input=$3 gone=$4
  rm -rf "$work/T"
  run "$work/T" "$input" --param WarmRestartSupported=1
  truncate -s "$size" "$work/T/npu/npu_trees.log"
  run "$work/T" 'sim npu tree 3128\nacpix macstatus\n' --restart warm --param WarmRestartSupported=1
  expect_line "npu_trees.log (processor state) fails its check of size and CRC-32" "$name"
  expect_line "npu: tree 3128 holds 1 entry" "$name"
  ! grep -qi -- "$gone" <<<"$out" || fail "$name: $gone is still there:
$out"
}
journal_cut "a journal cut inside a record" -1 \
  'sim iexs setmac 1 02:00:00:00:00:01\nsim iexs setmac 2 02:00:00:00:00:02\n' 02:00:00:00:00:01
journal_cut "a journal of the IXI entries cut at a record boundary" 96 \
  'sim iexs setmac 1 02:00:00:00:00:01\nsim iexs setmac 2 02:00:00:00:00:02\n' 02:00:00:00:00:02
journal_cut "a journal of the EECI entries cut at a record boundary" 192 \
  'sim eeci connect\nsim eeci set 02:00:00:00:00:0a\nsim eeci set 02:00:00:00:00:0b\nsim eeci rem 02:00:00:00:00:0a\nsim eeci set 02:00:00:00:00:0c\nsim eeci set 02:00:00:00:00:0d\nsim eeci set 02:00:00:00:00:0e\n' \
  02:00:00:00:00:0a

# A second board on a folder in use is refused before it touches the first one's state.
rm -rf "$work/L" "$work/in" "$work/log"
mkfifo "$work/in"
"$board" --state "$work/L" <"$work/in" >"$work/log" 2>&1 &
first=$!
exec 3>"$work/in"
printf 'sim eeci connect\nsim eeci set 02:00:00:00:00:0a\nsim kill mark\n' >&3
for ((i = 0; i < 600; ++i)); do
  grep -q 'no process mark' "$work/log" && break
  sleep 0.05
done
grep -q 'no process mark' "$work/log" || fail "the first board did not get to the mark"
run "$work/L" 'acpix macstatus\n'
[ "$status" -eq 1 ] || fail "a second board on a folder in use ended with status $status, not 1"
[ "$out" = "board: the state folder $work/L is in use by pid $first" ] ||
  fail "a second board on a folder in use said: $out"
printf 'acpix macstatus\n' >&3
exec 3>&-
wait "$first"
status=$?
first=
[ "$status" -eq 0 ] || fail "the first board ended with status $status"
grep -qi '02:00:00:00:00:0a' "$work/log" || fail "the first board lost its entry:
$(cat "$work/log")"
echo "links, odd files and cut journals in the state folder are refused; one board holds a folder"
