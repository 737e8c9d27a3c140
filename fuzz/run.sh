#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds at the lowest priority.
# Usage: fuzz/run.sh BUILD_DIR TARGET SECONDS
# The growing corpus is kept in BUILD_DIR/fuzz/corpus/<name>; any crash,
# leak or time-out input is written to BUILD_DIR/fuzz/findings/<name>/.
set -euo pipefail
build=$1 target=$2 seconds=$3
name=${target#fuzz_}
here=$(cd "$(dirname "$0")" && pwd)
dir=$build/fuzz
corpus=$dir/corpus/$name
findings=$dir/findings/$name
mkdir -p "$corpus" "$findings"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}

# Pictures and workbooks may decode to many megabytes; anything above the
# RSS limit or slower than the time-out is a finding.
dict=()
case $name in workbook*) dict=(-dict="$here/workbook.dict") ;; esac
rc=0
nice -n 19 "$dir/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=$([ "$name" = url ] && echo 4096 || echo 262144) \
  -artifact_prefix="$findings/" -print_final_stats=1 "${dict[@]}" \
  "$corpus" "$dir/seeds/$name" >"$dir/$name.log" 2>&1 || rc=$?
grep -v $'^#[0-9]*\t\\(NEW\\|REDUCE\\|pulse\\)' "$dir/$name.log" | tail -40
echo "$target: corpus $(ls "$corpus" | wc -l) files; exit $rc"
exit $rc
