#!/usr/bin/env bash
# Prints one markdown row per fuzz log in BUILD_DIR/fuzz: runs, seconds,
# final coverage and features, corpus size, and the findings kept.
# Usage: fuzz/summary.sh BUILD_DIR
set -uo pipefail
dir=$1/fuzz
echo "| target | runs | seconds | cov | ft | corpus (files) | findings |"
echo "|---|---|---|---|---|---|---|"
for log in "$dir"/*.log; do
  name=$(basename "$log" .log)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  secs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}')
  last=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1)
  cov=$(echo "$last" | awk '{print $2}')
  ft=$(echo "$last" | awk '{print $4}')
  corpus=$(ls "$dir/corpus/$name" 2>/dev/null | wc -l)
  found=$(ls "$dir/findings/$name" 2>/dev/null | wc -l)
  echo "| fuzz_$name | ${runs:-?} | ${secs:-?} | ${cov:-?} | ${ft:-?} | $corpus | $found |"
done
