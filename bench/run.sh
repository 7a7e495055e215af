#!/usr/bin/env bash
# Runs every benchmark of a Release build and prints its figures.
set -euo pipefail
. "$(dirname "$0")/common.sh"

# sqlite3's SELECT * and Ledgerhand's open of DB, the page cache warmed for both: cli_ms,
# ours_ms, and the peaks in $work/cli.mem and $work/ours.mem.
open_figures() {
    "$build/bench/bench_ledger" open "$1" >/dev/null
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$1" "SELECT * FROM StdItems" >/dev/null
    cli_ms=$(( $(ms) - t0 ))
    /usr/bin/time -f "%M" -o "$work/ours.mem" "$build/bench/bench_ledger" open "$1" >"$work/ours.ms"
    ours_ms=$(cat "$work/ours.ms")
}

echo "== Message round trip (Google Benchmark)"
"$build/bench/bench_messages" --benchmark_min_time=1

echo "== Controller: log lines from seven stand-ins at once"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_controller_log" 20000

echo "== Controller: one log frame of 64 KiB, 256 KiB and the protocol's limit (1 MiB - 1)"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_controller_log" frame
echo "== Web console: /api/status for 10 s from 50, 100 and 200 clients in another process on kept-alive connections, back to back and one request each per 100 ms; 200 with a connection per request; the log stream at 40,000 lines/s"
for clients in 50 100 200; do
    "$build/bench/bench_web" status $clients 10
    "$build/bench/bench_web" status $clients 10 100
done
"$build/bench/bench_web" status 200 10 0 close
CLIENT_NICE=10 "$build/bench/bench_web" status 200 10 # the clients yield to the controller, as other machines would
"$build/bench/bench_web" events 40000 5

echo "== Text conversion of a CHAR-declared StdItems against the sqlite3 rebuild"
for rows in 100000 1000000; do
    "$build/bench/bench_ledger" make "$work/ours.db" $rows
    cp "$work/ours.db" "$work/cli.db"
    defs=$(sqlite3 "$work/cli.db" "SELECT group_concat('\"' || name || '\" ' || CASE WHEN upper(substr(type,1,4))='CHAR' THEN 'N' || type ELSE type END, ', ') FROM pragma_table_info('StdItems')")
    t0=$(ms)
    sqlite3 "$work/cli.db" "BEGIN; CREATE TABLE New_StdItems ($defs); INSERT INTO New_StdItems SELECT * FROM StdItems; DROP TABLE StdItems; ALTER TABLE New_StdItems RENAME TO StdItems; COMMIT; VACUUM;"
    cli_ms=$(( $(ms) - t0 ))
    ours_ms=$("$build/bench/bench_ledger" convert "$work/ours.db")
    echo "$rows rows: sqlite3 rebuild: ${cli_ms} ms; Ledgerhand conversion (with code page 936 decoding): ${ours_ms} ms; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
    rm -f "$work/ours.db" "$work/cli.db"
done

echo "== Open of a current database with 100,000 items until the grid's model is filled"
"$build/bench/bench_ledger" current "$work/current.db" 100000
open_figures "$work/current.db"
echo "sqlite3 SELECT *: ${cli_ms} ms, peak $(( $(cat "$work/cli.mem") / 1024 )) MB; Ledgerhand open: ${ours_ms} ms, peak $(( $(cat "$work/ours.mem") / 1024 )) MB; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"

echo "== A current database with 1,000,000 items"
"$build/bench/bench_ledger" current "$work/million.db" 1000000
open_figures "$work/million.db"
echo "open: sqlite3 SELECT *: ${cli_ms} ms; ledgerhand open until the first screen: ${ours_ms} ms, peak $(( $(cat "$work/ours.mem") / 1024 )) MB; ratio $(awk "BEGIN{printf \"%.3f\", $ours_ms/$cli_ms}")"
echo "50 rows at row 900,000 after the open: $("$build/bench/bench_ledger" page "$work/million.db" 900000) ms"
t0=$(ms)
cli_count=$(sqlite3 "$work/million.db" "SELECT count(*) FROM StdItems WHERE Name LIKE '%99999%'")
cli_ms=$(( $(ms) - t0 ))
read -r ours_ms ours_count < <("$build/bench/bench_ledger" filter "$work/million.db" 99999)
echo "name filter (LIKE): sqlite3 count(*): ${cli_ms} ms (${cli_count} rows); ours: ${ours_ms} ms (${ours_count} rows); ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/($cli_ms > 0 ? $cli_ms : 1)}")"
cp "$work/million.db" "$work/delete.db"
echo "1,000 rows spread over the table deleted: $("$build/bench/bench_ledger" delete "$work/delete.db" 1000) ms"
rm -f "$work/delete.db"
read -r stall whole < <(xvfb-run -a -s "-screen 0 1366x900x24" "$build/bench/bench_ledger_grid" "$work/million.db")
echo "grid scrolled from the first row to the last (1,000 jumps) under Xvfb: longest stall ${stall} ms, all ${whole} ms"

echo "== Export and import of 100,000 StdItems rows against the sqlite3 command line"
cli="$build/ledgerhand/cli/ledgerhand-cli"
"$build/bench/bench_ledger" current "$work/xfer.db" 100000
"$cli" --yes --no-backup open "$work/xfer.db" >/dev/null # the open's upgrade runs once, outside the timing
t0=$(ms)
sqlite3 -separator ';' "$work/xfer.db" "SELECT * FROM StdItems" > "$work/cli-export.txt"
cli_ms=$(( $(ms) - t0 ))
t0=$(ms)
"$cli" export "$work/xfer.db" StdItems "$work/ours-export.txt" --sep ';' >/dev/null
ours_ms=$(( $(ms) - t0 ))
echo "export: sqlite3 ${cli_ms} ms; ledgerhand-cli ${ours_ms} ms; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
echo "== Import against the sqlite3 command line's .import (time, peak memory)"
import_run() { # rows file
    local db="$work/imp.db" cdb="$work/imp-cli.db"
    cp "$work/xfer.db" "$db"
    sqlite3 "$db" "DELETE FROM StdItems; VACUUM"
    cp "$db" "$cdb"
    local t0 cli_ms ours_ms
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$cdb" ".separator ;" ".import $2 StdItems" 2>/dev/null
    cli_ms=$(( $(ms) - t0 ))
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" --no-backup import "$db" StdItems "$2" --sep ';' >/dev/null
    ours_ms=$(( $(ms) - t0 ))
    echo "import of $1 rows: sqlite3 .import ${cli_ms} ms, peak $(( $(cat "$work/cli.mem") / 1024 )) MB; ledgerhand-cli ${ours_ms} ms, peak $(( $(cat "$work/ours.mem") / 1024 )) MB ($(sqlite3 "$db" "SELECT count(*) FROM StdItems") rows); ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
    rm -f "$db" "$cdb"
}
import_run 100000 "$work/ours-export.txt"
"$cli" --yes --no-backup open "$work/million.db" >/dev/null
"$cli" --no-backup export "$work/million.db" StdItems "$work/million-import.txt" --sep ';' >/dev/null
import_run 1000000 "$work/million-import.txt"
rm -f "$work/million-import.txt"
/usr/bin/time -f "%M" -o "$work/exp.mem" "$cli" export "$work/million.db" StdItems "$work/million.txt" --sep ';' >/dev/null
echo "export of 1,000,000 rows: peak $(( $(cat "$work/exp.mem") / 1024 )) MB"

echo "== Compare of two 1,000,000-row item tables against sqlite3 ATTACH + two EXCEPTs (time, peak memory)"
cp "$work/million.db" "$work/diff-a.db"
"$cli" --yes --no-backup open "$work/diff-a.db" >/dev/null
diff_run() { # label, SQL that changes B
    cp "$work/diff-a.db" "$work/diff-b.db"
    sqlite3 "$work/diff-b.db" "$2"
    local t0 cli_ms ours_ms
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$work/diff-a.db" "ATTACH '$work/diff-b.db' AS b; SELECT count(*) FROM (SELECT * FROM main.StdItems EXCEPT SELECT * FROM b.StdItems); SELECT count(*) FROM (SELECT * FROM b.StdItems EXCEPT SELECT * FROM main.StdItems);" >/dev/null
    cli_ms=$(( $(ms) - t0 ))
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" diff "$work/diff-a.db" "$work/diff-b.db" --json --table StdItems > "$work/diff.json" || true
    ours_ms=$(( $(ms) - t0 ))
    echo "diff, $1: sqlite3 two EXCEPTs ${cli_ms} ms, peak $(mb "$work/cli.mem") MB; ledgerhand-cli diff --json ${ours_ms} ms, peak $(mb "$work/ours.mem") MB ($(grep -c '"field"' "$work/diff.json") changed fields); ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" diff "$work/diff-a.db" "$work/diff-b.db" --table StdItems > "$work/diff.txt" || true
    echo "diff, $1, as text: $(( $(ms) - t0 )) ms, peak $(mb "$work/ours.mem") MB"
    rm -f "$work/diff-b.db" "$work/diff.json" "$work/diff.txt"
}
diff_run "1% changed, 0.1% added and removed" "UPDATE StdItems SET Weight = Weight + 1 WHERE Idx % 100 = 7; DELETE FROM StdItems WHERE Idx % 1000 = 3; INSERT INTO StdItems (Idx, Name) SELECT Idx + 2000000, Name FROM StdItems WHERE Idx % 1000 = 5;"
diff_run "50% changed" "UPDATE StdItems SET Weight = Weight + 1 WHERE Idx % 2 = 0;"
# An indexed table is checked against its indexes before it is read (PRAGMA integrity_check).
sqlite3 "$work/diff-a.db" "CREATE INDEX StdItems_Name ON StdItems(Name);"
diff_run "1% changed, an index on Name in both files" "UPDATE StdItems SET Weight = Weight + 1 WHERE Idx % 100 = 7; DELETE FROM StdItems WHERE Idx % 1000 = 3; INSERT INTO StdItems (Idx, Name) SELECT Idx + 2000000, Name FROM StdItems WHERE Idx % 1000 = 5;"

echo "== copy-rows --all of 1,000,000 items, every row changed, against sqlite3 UPDATE ... FROM in one run"
cp "$work/diff-a.db" "$work/copy-from.db"
sqlite3 "$work/copy-from.db" "UPDATE StdItems SET Weight = Weight + 1, Name = Name || 'x'"
cols=$(sqlite3 "$work/diff-a.db" "SELECT group_concat('\"' || name || '\"', ',') FROM pragma_table_info('StdItems')")
scols=$(sqlite3 "$work/diff-a.db" "SELECT group_concat('s.\"' || name || '\"', ',') FROM pragma_table_info('StdItems')")
cp "$work/diff-a.db" "$work/copy-cli.db"
cp "$work/diff-a.db" "$work/copy-ours.db"
t0=$(ms)
/usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$work/copy-cli.db" "ATTACH '$work/copy-from.db' AS s; BEGIN; UPDATE main.StdItems AS t SET ($cols) = ($scols) FROM s.StdItems AS s WHERE t.Idx = s.Idx; COMMIT;"
cli_ms=$(( $(ms) - t0 ))
t0=$(ms)
/usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" --no-backup --no-history copy-rows "$work/copy-from.db" "$work/copy-ours.db" --table StdItems --all >/dev/null
ours_ms=$(( $(ms) - t0 ))
same=$( [ "$(sqlite3 "$work/copy-cli.db" "SELECT sum(Weight), count(*) FROM StdItems")" = "$(sqlite3 "$work/copy-ours.db" "SELECT sum(Weight), count(*) FROM StdItems")" ] && echo same || echo DIFFERENT)
echo "copy-rows: sqlite3 UPDATE ... FROM ${cli_ms} ms, peak $(mb "$work/cli.mem") MB; ledgerhand-cli --no-backup --no-history copy-rows --all ${ours_ms} ms, peak $(mb "$work/ours.mem") MB (result ${same}); ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
# The same with its change history (every changed row's old and new values, for undo).
cp "$work/diff-a.db" "$work/copy-ours.db"
t0=$(ms)
/usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" --no-backup copy-rows "$work/copy-from.db" "$work/copy-ours.db" --table StdItems --all >/dev/null
ours_ms=$(( $(ms) - t0 ))
echo "copy-rows --all recording its change history: ${ours_ms} ms, peak $(mb "$work/ours.mem") MB, history $(( $(stat -c %s "$work/copy-ours.db.history") >> 20 )) MB; ratio $(awk "BEGIN{printf \"%.2f\", $ours_ms/$cli_ms}")"
rm -f "$work/copy-ours.db.history"
cp "$work/diff-a.db" "$work/copy-ours.db"
t0=$(ms)
"$cli" copy-rows "$work/copy-from.db" "$work/copy-ours.db" --table StdItems --all >/dev/null
echo "copy-rows --all with its backup copy first and its history: $(( $(ms) - t0 )) ms"
rm -f "$work"/copy-* "$work/diff-a.db"

echo "== Import of a 64 MB file without line ends (refused at its 16 MB line)"
head -c $((64 << 20)) /dev/zero | tr '\0' '7' > "$work/noend.txt"
cp "$work/xfer.db" "$work/noend.db"
t0=$(ms)
/usr/bin/time -f "%M" -o "$work/ours.mem" "$cli" --no-backup import "$work/noend.db" StdItems "$work/noend.txt" >/dev/null 2>&1 || true
echo "refused in $(( $(ms) - t0 )) ms, peak $(mb "$work/ours.mem") MB"
rm -f "$work/noend.txt" "$work/noend.db"

"$(dirname "$0")/history.sh" "$build"

echo "== Controller takeover: seven running stand-ins, the controller killed and started again"
tree="$work/tree"
"$(dirname "$0")/../tools/demo-tree.sh" "$build" "$tree" >/dev/null
printf '[Standin]\r\nReadyDelay=50\r\nLogLines=0\r\n' | tee "$tree"/*/standin.ini >/dev/null
hh="$build/helmhouse/shell/helmhouse" hcli="$build/helmhouse/cli/helmhouse-cli"
state_of() { sed -n "/^\[Controller\]/,/^\[/{s/^$1=//p}" "$tree/helmhouse.state" 2>/dev/null; }
(cd "$tree" && QT_QPA_PLATFORM=offscreen exec "$hh" --unattended >/dev/null 2>&1) &
first=$!
until [ "$(state_of Phase)" = running ]; do sleep 0.05; done
kill -9 $first; wait $first 2>/dev/null || true
t0=$(date +%s%N)
(cd "$tree" && QT_QPA_PLATFORM=offscreen exec "$hh" --unattended >/dev/null 2>&1) &
second=$!
until [ "$(state_of Pid)" = "$second" ]; do sleep 0.002; done
echo "from the second controller's exec to seven servers taken over: $(( ($(date +%s%N) - t0) / 1000000 )) ms ($(grep -c '接管运行中的服务器' "$tree"/Logs/*.log) taken over); the takeover itself: $(grep -o '用时 [0-9]* 毫秒' "$tree"/Logs/*.log | tail -1 | tr -dc 0-9) ms"
t0=$(date +%s%N)
for _ in $(seq 20); do (cd "$tree" && "$hcli" status >/dev/null); done
echo "helmhouse-cli status: $(( ($(date +%s%N) - t0) / 20000000 )) ms a call (20 calls)"
log=$(ls "$tree"/Logs/helmhouse-*.log | tail -1)
for size in 10 100; do
  # The day's log grown to SIZE MB: logs reads it from the end back, so time and memory stay flat.
  while [ "$(stat -c %s "$log")" -lt $((size * 1048576)) ]; do
    yes '[2026/12/16 20:00:00] Keyhost.exe: a line of the day that the servers logged' | head -200000 >>"$log"
  done
  for filter in "" "--server Vaulthost"; do
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/logs.mem" "$hcli" logs --lines 3 $filter --dir "$tree" >/dev/null
    echo "helmhouse-cli logs --lines 3 $filter of a $size MB log: $(( $(ms) - t0 )) ms, peak $(mb "$work/logs.mem") MB"
  done
done
(cd "$tree" && "$hcli" stop --wait >/dev/null)
kill -TERM $second; wait $second 2>/dev/null || true
