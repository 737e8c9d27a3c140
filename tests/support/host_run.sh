#!/bin/sh
# Runs one program of the build machine for a Windows test program under
# Wine (tests/support/process.h), which can start it but cannot wait for it
# or learn its exit status:
#
#   host_run.sh STATUS OUT ERR SECONDS PROGRAM ARG...
#
# PROGRAM runs with standard input from /dev/null and its output in OUT and
# ERR; after SECONDS it is stopped (TERM, then KILL five seconds later). Its
# exit status, 124 when it was stopped, is written to STATUS, which appears
# only once it is complete.
status=$1 out=$2 err=$3 seconds=$4
shift 4
timeout -k 5 "$seconds" "$@" </dev/null >"$out" 2>"$err"
echo $? >"$status.part" && mv "$status.part" "$status"
