#!/usr/bin/env bash
# A test program run whole with --gtest_output=xml:PATH writes one report holding every case it
# lists, each once, whatever the case's process did; a folder PATH/ gets PROGRAM.xml.
# Usage: merged_report.sh TEST_PROGRAM
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listed=$("$program" --gtest_list_tests | grep -c '^  ')
for output in "xml:$work/report.xml" "xml:$work/dir/"; do
  if ! "$program" --gtest_output="$output" >"$work/run.txt" 2>&1; then
    echo "$program failed when run whole:"
    tail -5 "$work/run.txt"
    exit 1
  fi
  report=$work/report.xml
  [ "$output" = "xml:$work/dir/" ] && report=$work/dir/$(basename "$program").xml
  if [ ! -f "$report" ]; then
    echo "no report at $report"
    exit 1
  fi
  cases=$(grep -c '<testcase ' "$report")
  distinct=$(grep -o '<testcase name="[^"]*"[^>]*classname="[^"]*"' "$report" |
    sed 's/<testcase name="\([^"]*\)".*classname="\([^"]*\)"/\2.\1/' | sort -u | wc -l)
  total=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "$report")
  if [ "$cases" -ne "$listed" ] || [ "$distinct" -ne "$listed" ] || [ "$total" != "$listed" ]; then
    echo "$report holds $cases cases ($distinct distinct, total $total), not the $listed listed"
    exit 1
  fi
done
