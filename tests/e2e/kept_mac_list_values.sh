#!/usr/bin/env bash
# A kept MAC list whose memory block passes its check but holds a value out of range (port 9, or
# owner 7) is found unsound at a warm start: the fault is said naming the element and the field,
# the list is cleared and the MAC tree flushed. A value in range is kept as it is, so the crafted
# block does pass the memory service's check.
# Usage: kept_mac_list_values.sh BOARD CRAFT_MAC_LIST
set -u
board=$1
craft=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

# warm_after FIELD VALUE: two IXI entries kept, one field of the list's first used element set,
# then a warm start; its output in $out, the element in $elem.
warm_after() {
  rm -rf "$work/S"
  printf 'sim iexs setmac 1 02:00:00:00:00:01\nsim iexs setmac 2 02:00:00:00:00:02\n' |
    timeout -k 5 60 "$board" --state "$work/S" --param WarmRestartSupported=1 >/dev/null 2>&1 ||
    fail "the first run ended with status $?"
  elem=$("$craft" "$work/S" "$1" "$2") || fail "the list could not be crafted: $elem"
  out=$(printf 'sim ramlog\nacpix macstatus\nsim npu tree 3128\nsim iexs getmac\nsim iexs log\n' |
    timeout -k 5 60 "$board" --state "$work/S" --restart warm --param WarmRestartSupported=1 2>&1)
  local status=$?
  [ "$status" -eq 0 ] || fail "the warm start after $1 $2 ended with status $status:
$out"
}

for crafted in "port 9 portId 9" "owner 7 owner 7"; do
  read -r field value named <<<"$crafted"
  warm_after "$field" "$value"
  grep -qF "The kept MAC list is not sound (element $elem: $named); it is cleared and the MAC tree flushed" <<<"$out" ||
    fail "$field $value: the fault is not said:
$out"
  ! grep -q '02:00:00:00:00:0' <<<"$out" || fail "$field $value: an entry is still kept:
$out"
  grep -qF 'npu: tree 3128 holds 1 entry' <<<"$out" || fail "$field $value: the tree is not flushed:
$out"
  grep -qF 'IEXS_IXI_GET_MAC_RESOURCE_CFM (6) from acp34OlvanProc' <<<"$out" &&
    grep -qF '; no resources' <<<"$out" || fail "$field $value: the server is told of entries:
$out"
done

# A port in range: the crafted block passes its check and the list is kept with the new port.
warm_after port 3
! grep -q 'not sound\|fails its check' <<<"$out" || fail "port 3: the list was not kept:
$out"
grep -qE '02:00:00:00:00:0[12] +03 ' <<<"$out" || fail "port 3: the crafted entry is not listed:
$out"
echo "a kept MAC list with a port or an owner out of range is cleared at a warm start"
