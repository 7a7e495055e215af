#!/usr/bin/env bash
# Runs every benchmark of a Release build and prints its figures.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ms() { date +%s%3N; }

echo "== Message round trip (Google Benchmark)"
"$build/bench/bench_messages" --benchmark_min_time=1

echo "== Controller: log lines from seven stand-ins at once"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_controller_log" 20000

echo "== Text conversion of a CHAR-declared StdItems of 100,000 rows"
"$build/bench/bench_ledger" make "$work/ours.db" 100000
cp "$work/ours.db" "$work/cli.db"
defs=$(sqlite3 "$work/cli.db" "SELECT group_concat('\"' || name || '\" ' || CASE WHEN upper(substr(type,1,4))='CHAR' THEN 'N' || type ELSE type END, ', ') FROM pragma_table_info('StdItems')")
t0=$(ms)
sqlite3 "$work/cli.db" "BEGIN; CREATE TABLE New_StdItems ($defs); INSERT INTO New_StdItems SELECT * FROM StdItems; DROP TABLE StdItems; ALTER TABLE New_StdItems RENAME TO StdItems; COMMIT; VACUUM;"
cli_ms=$(( $(ms) - t0 ))
ours_ms=$("$build/bench/bench_ledger" convert "$work/ours.db")
echo "sqlite3 rebuild: ${cli_ms} ms; Ledgerhand conversion (with code page 936 decoding): ${ours_ms} ms; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"

echo "== Open of a current database with 100,000 items until the grid's model is filled"
"$build/bench/bench_ledger" current "$work/current.db" 100000
"$build/bench/bench_ledger" open "$work/current.db" >/dev/null # warm the page cache for both
t0=$(ms)
/usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$work/current.db" "SELECT * FROM StdItems" >/dev/null
cli_ms=$(( $(ms) - t0 ))
/usr/bin/time -f "%M" -o "$work/ours.mem" "$build/bench/bench_ledger" open "$work/current.db" >"$work/ours.ms"
ours_ms=$(cat "$work/ours.ms")
echo "sqlite3 SELECT *: ${cli_ms} ms, peak $(( $(cat "$work/cli.mem") / 1024 )) MB; Ledgerhand open: ${ours_ms} ms, peak $(( $(cat "$work/ours.mem") / 1024 )) MB; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
