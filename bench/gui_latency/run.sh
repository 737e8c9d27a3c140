#!/usr/bin/env bash
# The main window's event loop while it runs a real job: gui_latency_bench
# starts the real program's window (offscreen), takes a workbook of 300
# picture links as the first "浏览..." does, presses Start and samples the
# event loop until the completion box shows, after sampling it idle first.
# The workbook links to a picture server on 127.0.0.1 that this script
# starts and stops: 230 photo JPEGs of 0.5 to 3 MB (the job benchmark's),
# 30 smaller JPEGs, 30 PNG product shots and 10 addresses that answer 404.
# Figures, medians over RUNS runs: the job's wall time, the number of
# samples, the median, 99th percentile and worst lateness of a 10 ms timer
# (the delay a click or a repaint meets), the worst wait of an event posted
# at each tick, the longest stretch of the window thread's own work between
# two ticks and its processor time during the job, beside each the same
# window idle; and of the worst delay, how long the window's thread was busy
# and how long it waited for a processor (the rest it slept: a lock or a
# system call).
#
#   RUNS       runs per server setting (3)
#   LATENCIES  the server's wait before each answer, one setting each, in ms
#              ("0 100": as fast as it can, then as a host 100 ms away)
#   BENCH_CACHE  the job benchmark's fixture cache ($XDG_CACHE_HOME or
#              ~/.cache, /vantorix-bench-job); this one adds gui-latency/
#   QT_QPA_PLATFORM  offscreen unless set (xcb to watch it on a display)
#   KEEP       when 1, keep the scratch folder and print where it is
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$build/bench/gui_latency/gui_latency_bench"
python=/usr/bin/python3
runs=${RUNS:-3}
latencies=${LATENCIES:-0 100}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-bench-job}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

bench_name=gui_latency
# shellcheck source=bench/lib.sh
source "$here/../lib.sh"
if [ ! -x "$bench" ]; then
  echo "gui_latency bench: $bench not built (cmake --build $build --target gui_latency_bench)" >&2
  exit 1
fi
start_job_scratch

"$python" "$here/../job/make_fixture.py" photos "$cache" --count 500
"$python" "$here/make_fixture.py" pictures "$tmp/pictures" "$cache/pictures-500" "$cache/gui-latency"

# The application directory: the program's icons and an agreement given.
app="$tmp/app"
mkdir -p "$app"
cp -r "$root/icons" "$app/icons"
printf '{\n  "disclaimer_accepted": true,\n  "accept_time": "2026-01-01 08:00:00"\n}' \
  > "$app/disclaimer_config.json"

# figure FILE NAME: the median of NAME over the runs' outputs in FILE
figure() { awk -v n="$2" '$1 == n { print $2 }' "$1" | median; }

for latency in $latencies; do
  rm -f "$tmp/port"
  start_photo_server "$tmp/pictures" "$latency" 0
  if [ "$latency" = 0 ]; then where="127.0.0.1"; else where="127.0.0.1 answering after $latency ms"; fi
  work="$tmp/job-$latency"
  mkdir -p "$work"
  "$python" "$here/make_fixture.py" workbook "$work/商品图片.xlsx" "http://127.0.0.1:$port" \
    "$tmp/pictures"
  : > "$tmp/figures"
  for i in $(seq "$runs"); do
    # The job folder goes beside the workbook, as the first "浏览..." sets it.
    if ! VANTORIX_APP_DIR="$app" GUI_LATENCY_WORST=5 "$bench" "$work/商品图片.xlsx" \
        > "$tmp/run.out" 2> "$tmp/run.err"; then
      echo "gui_latency bench: run $i against $where failed:" >&2
      cat "$tmp/run.out" >&2; tail -20 "$tmp/run.err" >&2; exit 1
    fi
    cat "$tmp/run.out" >> "$tmp/figures"
    awk -v i="$i" '$1 == "job_wall" { w = $2 } $1 == "job_tick_worst" { t = $2 }
      $1 == "job_busy_worst" { b = $2 } $1 == "log_lines" { l = $2 }
      END { printf "gui_latency bench: run %d: %.1f s, worst delay %.1f ms, longest own work %.1f ms, %d log lines\n", i, w / 1000, t, b, l }' \
      "$tmp/run.out" >&2
    grep '^worst tick' "$tmp/run.err" | sed 's/^/  /' >&2 || true
    [ "${KEEP:-0}" = 1 ] || find "$work" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""

  label="window during a job of 300 links from $where"
  idle="the same window idle"
  row() {  # row FIGURE JOB_NAME IDLE_NAME UNIT
    local job idle_value
    job=$(figure "$tmp/figures" "$2")
    idle_value=$(figure "$tmp/figures" "$3")
    awk -v l="$label" -v f="$1" -v j="$job" -v i="$idle_value" -v u="$4" -v peer="$idle" 'BEGIN {
      ratio = (i >= 0.05) ? sprintf("%.1f×", j / i) : "—"
      printf "| %s | %s | %.2f %s | %s | %.2f %s | %s |\n", l, f, j, u, peer, i, u, ratio
    }'
  }
  awk -v l="$label" -v w="$(figure "$tmp/figures" job_wall)" -v c="$(figure "$tmp/figures" gui_cpu)" \
    -v n="$(figure "$tmp/figures" log_lines)" 'BEGIN {
    printf "| %s | job wall time (Start to the completion box) | %.1f s | — | — | — |\n", l, w / 1000
    printf "| %s | window thread processor time during the job | %.2f s (%.1f %%) | — | — | — |\n", l, c / 1000, 100 * c / w
    printf "| %s | lines in the log view at the end | %d | — | — | — |\n", l, n
  }'
  awk -v l="$label" -v j="$(figure "$tmp/figures" job_ticks)" -v i="$(figure "$tmp/figures" idle_ticks)" \
    -v peer="$idle" 'BEGIN {
    printf "| %s | samples (10 ms timer ticks) | %d | %s | %d | — |\n", l, j, peer, i
  }'
  row "event loop delay, median" job_tick_median idle_tick_median ms
  row "event loop delay, 99th percentile" job_tick_p99 idle_tick_p99 ms
  row "event loop delay, worst" job_tick_worst idle_tick_worst ms
  row "posted event's wait, worst" job_post_worst idle_post_worst ms
  row "longest own work of the window thread between two ticks" job_busy_worst idle_busy_worst ms
  awk -v l="$label" -v b="$(figure "$tmp/figures" job_worst_tick_busy)" \
    -v r="$(figure "$tmp/figures" job_worst_tick_runnable)" 'BEGIN {
    printf "| %s | of the worst delay: the window thread busy; waiting for a processor | %.1f ms; %.1f ms | — | — | — |\n", l, b, r
  }'
done
