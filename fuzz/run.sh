#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for SECONDS each, starting from its seed corpus
# (new inputs go to a scratch copy, the seeds in the repository stay as they are). Prints
# executions, coverage and the outcome per target; a crash, leak or time-out leaves its
# reproducer in fuzz/crashes/<target>/ and makes the run fail.
set -uo pipefail
build=$1 seconds=$2
root=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
printf '%-20s %12s %8s %s\n' target executions coverage outcome
for exe in "$build"/fuzz/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    name=$(basename "$exe")
    mkdir -p "$work/$name" "$root/crashes/$name"
    cp -r "$root/corpus/$name/." "$work/$name/" 2>/dev/null || true
    log="$work/$name.log"
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/crashes/$name/" "$work/$name" >"$log" 2>&1
    rc=$?
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    if [ $rc -eq 0 ]; then outcome=ok; else outcome="FAILED (exit $rc, see fuzz/crashes/$name/)"; failed=1; fi
    printf '%-20s %12s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "$outcome"
    [ $rc -eq 0 ] || tail -30 "$log"
done
exit $failed
