#!/usr/bin/env bash
# Soak: one long workbook job through vantorix-cli, watched from outside.
# A workbook of ROWS rows with PICTURES distinct picture links, against a
# picture server on 127.0.0.1 that this script starts and stops; the
# pictures, JPEG and PNG from 300 x 200 to 2400 x 1800, are made once into
# the cache from BASES base photos, each with marks of its own. While
# the job runs, /proc/PID is read every 0.5 s: resident memory, its
# high-water mark, threads, open file descriptors, and the pictures done
# (files in the job's 压缩后图片 folder). Figures: wall time, pictures per
# second, processor time, resident memory, descriptors and threads at 10, 25,
# 50, 75 and 100 % of the pictures, the peak resident memory, its growth from
# 25 % to 100 %, and the most descriptors and threads seen. The result is
# checked: exit status 0, every picture anchored in the saved workbook, the
# summary's counts. With COMPARE=1 the same job at a tenth of the size runs
# first, and its peak memory and pictures per second stand in the peer
# column: memory that stays flat while the job grows tenfold shows there.
# A readable report goes to standard error, the table rows to standard
# output.
#
#   ROWS      data rows of the workbook (100000)
#   PICTURES  picture links in it (5000)
#   BASES     base photos from which the pictures are made (32)
#   COMPARE   1: also run the job at a tenth of ROWS and PICTURES (1)
#   BENCH_CACHE  cache folder ($XDG_CACHE_HOME or ~/.cache, /vantorix-bench-soak)
#   VANTORIX_ARGS  more options for vantorix-cli (e.g. "--parallel 1")
#   KEEP      when 1, keep the job folders, logs and samples and print where
# Each job's figures are kept as shell assignments in NAME.env and sourced.
# shellcheck disable=SC1090,SC1091,SC2154,SC2317
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/vantorix-cli"
python=/usr/bin/python3
rows=${ROWS:-100000}
pictures=${PICTURES:-5000}
bases=${BASES:-32}
compare=${COMPARE:-1}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-bench-soak}

bench_name=soak
# shellcheck source=bench/lib.sh
source "$here/../lib.sh"
require_cli "$cli"
start_job_scratch

mkdir -p "$cache"
"$python" "$here/make_fixture.py" photos "$cache" --bases "$bases"
if [ ! -e "$cache/pictures-$bases/pic_$(printf %05d $((pictures - 1))).jpg" ] &&
   [ ! -e "$cache/pictures-$bases/pic_$(printf %05d $((pictures - 1))).png" ]; then
  echo "soak bench: making $pictures pictures in $cache/pictures-$bases (once)" >&2
fi
"$python" "$here/make_fixture.py" pictures "$cache" --count "$pictures" --bases "$bases"

start_photo_server "$cache/pictures-$bases"

# workbook ROWS PICTURES OUT: the cached workbook, its links on this server
workbook() {
  local template="$cache/workbook-$1-$2-$bases.xlsx"
  if [ ! -s "$template" ]; then
    echo "soak bench: making $template (once)" >&2
    "$python" "$here/make_fixture.py" workbook "$template" --rows "$1" --pictures "$2" --bases "$bases"
  fi
  "$python" "$here/make_fixture.py" address "$template" "$3" "http://127.0.0.1:$port"
}

# result_counts WORKBOOK: files in xl/media and picture anchors in the drawings
result_counts() {
  "$python" - "$1" <<'EOF'
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
media = sum(n.startswith("xl/media/") for n in names)
anchor = re.compile(rb"<(?:\w+:)?(?:oneCell|twoCell|absolute)Anchor[\s>]")
anchors = sum(len(anchor.findall(z.read(n))) for n in names
              if n.startswith("xl/drawings/") and n.endswith(".xml"))
print(media, anchors)
EOF
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# soak NAME ROWS PICTURES: one watched job; its figures go to $tmp/NAME.env
soak() {
  local name=$1 n_rows=$2 n_pictures=$3
  local input="$tmp/$name.xlsx" out="$tmp/$name" log="$tmp/$name.log"
  workbook "$n_rows" "$n_pictures" "$input"
  rm -rf "$out"; mkdir -p "$out"
  local load_start; load_start=$(load)
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e %M %U %S" -o "$tmp/$name.time" "$cli" "$input" "$out" --height 100 \
    ${VANTORIX_ARGS:-} > "$log" 2>&1 &
  local timer=$! pid=""
  for _ in $(seq 200); do
    pid=$(awk '{print $1}' "/proc/$timer/task/$timer/children" 2>/dev/null || true)
    [ -n "$pid" ] && break
    sleep 0.01
  done
  if [ -n "$pid" ]; then
    "$python" "$here/sample.py" watch "$pid" "$out" "$tmp/$name.tsv" &
  fi
  local watcher=$! status=0
  wait "$timer" || status=$?
  wait "$watcher" 2>/dev/null || true
  local load_end; load_end=$(load)
  if [ "$status" != 0 ] || [ -z "$pid" ]; then
    echo "soak bench: $name: vantorix-cli ended with status $status, log:" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  local seconds kb user sys
  read -r seconds kb user sys < <(tail -1 "$tmp/$name.time")
  local result
  result=$(find "$out" -maxdepth 2 -name '*_处理完成_*.xlsx' | head -1)
  [ -n "$result" ] || { echo "soak bench: $name saved no workbook" >&2; exit 1; }
  local media anchors
  read -r media anchors < <(result_counts "$result")
  local ok fail sum
  ok=$(sed -n 's/^- 成功处理图片: \([0-9]*\) 张$/\1/p' "$log" | tail -1)
  fail=$(sed -n 's/^- 处理失败: \([0-9]*\) 张$/\1/p' "$log" | tail -1)
  sum=$(sed -n 's/^- 总计处理: \([0-9]*\) 张$/\1/p' "$log" | tail -1)
  local failed_downloads not_pictures link_cells
  link_cells=$(grep -c '判断URL是否为图片' "$log" || true)
  failed_downloads=$(grep -c '下载图片失败: ' "$log" || true)
  not_pictures=$(grep -c '非图片URL，跳过处理' "$log" || true)
  if [ "$failed_downloads" != 0 ] || [ "$not_pictures" != 0 ]; then
    echo "soak bench: $name: $failed_downloads downloads failed, $not_pictures addresses taken for no picture; the first:" >&2
    grep -e '下载图片失败: ' -e '非图片URL' -B3 "$log" | head -12 >&2
  fi
  {
    echo "rows=$n_rows"; echo "pictures=$n_pictures"
    echo "seconds=$seconds"; echo "time_kb=$kb"
    echo "cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')"
    echo "rate=$(awk -v n="$n_pictures" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')"
    echo "media=$media"; echo "anchors=$anchors"
    echo "ok=${ok:-?}"; echo "fail=${fail:-?}"; echo "sum=${sum:-?}"
    echo "failed_downloads=$failed_downloads"; echo "not_pictures=$not_pictures"; echo "link_cells=$link_cells"
    echo "load_start='$load_start'"; echo "load_end='$load_end'"
    echo "result_mb=$(stat -c %s "$result" | awk '{ printf "%.1f", $1 / 1048576 }')"
    "$python" "$here/sample.py" report "$tmp/$name.tsv" "$n_pictures"
  } > "$tmp/$name.env"
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$out"; fi
}

# checked NAME: 0 when the job embedded every picture and its summary agrees
checked() {
  ( . "$tmp/$1.env"
    [ "$anchors" = "$pictures" ] && [ "$ok" = "$pictures" ] && [ "$fail" = 0 ] && [ "$sum" = "$pictures" ] )
}

describe() {
  ( . "$tmp/$1.env"
    echo "soak bench: $rows rows, $pictures pictures; load average $load_start at the start, $load_end at the end"
    echo "  wall time $seconds s, processor time $cpu s (user + system), $rate pictures/s"
    for m in 10 25 50 75 100; do
      eval "echo \"  at $m % of the pictures (\${seconds_$m} s): resident \${rss_$m} MB, \${fds_$m} open descriptors, \${threads_$m} threads\""
    done
    echo "  peak resident $(awk -v k="$time_kb" 'BEGIN { printf "%.1f", k / 1024 }') MB (sampled high-water mark $peak_rss MB); growth from 25 % to 100 %: $rss_growth MB"
    echo "  most open descriptors $max_fds, most threads $max_threads ($samples samples)"
    echo "  result: exit status 0, $result_mb MB, $media files in xl/media, $anchors picture anchors; summary: 成功处理图片 $ok, 处理失败 $fail, 总计处理 $sum; $link_cells link cells seen, $failed_downloads failed downloads, $not_pictures addresses taken for no picture"
  ) >&2
}

if [ "$compare" = 1 ] && [ "$pictures" -ge 10 ]; then
  soak small $((rows / 10)) $((pictures / 10))
  describe small
fi
soak big "$rows" "$pictures"
describe big

. "$tmp/big.env"
label="soak, $rows rows, $pictures pictures from 127.0.0.1"
peer="—"; peer_peak="—"; peer_rate="—"; peak_ratio="—"; rate_ratio="—"
peak=$(awk -v k="$time_kb" 'BEGIN { printf "%.1f", k / 1024 }')
if [ -s "$tmp/small.env" ]; then
  small_kb=$( . "$tmp/small.env"; echo "$time_kb")
  small_rate=$( . "$tmp/small.env"; echo "$rate")
  peer="same job, $((rows / 10)) rows, $((pictures / 10)) pictures"
  peer_peak=$(awk -v k="$small_kb" 'BEGIN { printf "%.1f MB", k / 1024 }')
  peak_ratio=$(awk -v a="$time_kb" -v b="$small_kb" 'BEGIN { printf "%.2f×", a / b }')
  peer_rate="$small_rate/s"
  rate_ratio=$(awk -v a="$rate" -v b="$small_rate" 'BEGIN { printf "%.2f×", a / b }')
fi
echo "| $label | wall time | $seconds s | — | — | — |"
echo "| $label | processor time (user + system) | $cpu s | — | — | — |"
echo "| $label | pictures per second | $rate/s | $peer | $peer_rate | $rate_ratio |"
echo "| $label | peak memory | $peak MB | $peer | $peer_peak | $peak_ratio |"
echo "| $label | resident memory at 10 / 25 / 50 / 75 / 100 % of the pictures | $rss_10 / $rss_25 / $rss_50 / $rss_75 / $rss_100 MB | — | — | — |"
echo "| $label | resident growth from 25 % to 100 % of the pictures | $rss_growth MB | — | — | — |"
echo "| $label | open descriptors at 10 / 25 / 50 / 75 / 100 % (most) | $fds_10 / $fds_25 / $fds_50 / $fds_75 / $fds_100 ($max_fds) | — | — | — |"
echo "| $label | threads at 10 / 25 / 50 / 75 / 100 % (most) | $threads_10 / $threads_25 / $threads_50 / $threads_75 / $threads_100 ($max_threads) | — | — | — |"
echo "| $label | picture links seen; anchored in the result; summary 成功 / 失败 / 总计 | $link_cells of $pictures; $anchors; $ok / $fail / $sum | — | — | — |"
echo "| $label | load average (1, 5, 15 min) at the start; at the end | $load_start; $load_end | — | — | — |"
# What the job's first pass, which counts the link cells for the window's
# bar, costs on this workbook.
counter="$build/bench/job/link_count_bench"
if [ -x "$counter" ] && [ -s "$tmp/big.xlsx" ]; then
  (
    eval "$("$counter" "$tmp/big.xlsx" 5)"
    echo "soak bench: counting the link cells: $links found in $count_ms ms (median of 5, slowest $count_max_ms ms); the load itself $load_ms ms" >&2
    echo "| $label | counting the link cells before the first (median of 5) | $count_ms ms for $links link cells | — | — | — |"
  )
fi

status=0
for name in small big; do
  [ -s "$tmp/$name.env" ] || continue
  if ! checked "$name"; then
    echo "soak bench: the $name job did not embed every picture: it saw $( . "$tmp/$name.env"; echo "$link_cells of $pictures") picture links (see the report above)" >&2
    status=1
  fi
done
exit "$status"
