#!/usr/bin/env bash
# The change history's figures against the sqlite3 command line, at 10,000, 100,000 and
# 1,000,000 StdItems rows; run by run.sh, or alone: bench/history.sh BUILD
set -euo pipefail
. "$(dirname "$0")/common.sh"
hb="$build/bench/bench_history"

echo "== Change history (recording by temporary triggers into FILE.history)"
for rows in 10000 100000 1000000; do
    "$build/bench/bench_ledger" current "$work/base.db" $rows
    cp "$work/base.db" "$work/hist.db"
    echo "-- $rows rows"
    echo "cell edit, each its own transaction: recording off $("$hb" edit "$work/hist.db" off 200) ms, on $("$hb" edit "$work/hist.db" on 200) ms"
    cp "$work/base.db" "$work/hist.db"; rm -f "$work/hist.db.history"
    cp "$work/base.db" "$work/cli.db"
    sqlite3 "$work/cli.db" "CREATE TABLE copy AS SELECT * FROM StdItems"
    t0=$(ms)
    /usr/bin/time -f "%M" -o "$work/cli.mem" sqlite3 "$work/cli.db" "DELETE FROM StdItems"
    cli_del=$(( $(ms) - t0 ))
    t0=$(ms)
    sqlite3 "$work/cli.db" "INSERT INTO StdItems SELECT * FROM copy"
    cli_ins=$(( $(ms) - t0 ))
    clear_ms=$(/usr/bin/time -f "%M" -o "$work/clear.mem" "$hb" clear "$work/hist.db")
    undo_ms=$(/usr/bin/time -f "%M" -o "$work/undo.mem" "$hb" undo "$work/hist.db")
    back=$(sqlite3 "$work/hist.db" "SELECT count(*) FROM StdItems")
    echo "清空所有数据: sqlite3 DELETE ${cli_del} ms; recorded (rows copied into the history by one INSERT … SELECT, then the table emptied) ${clear_ms} ms, peak $(mb "$work/clear.mem") MB; ratio $(ratio "$clear_ms" "$cli_del")"
    echo "its undo: sqlite3 INSERT … SELECT from a copy ${cli_ins} ms; undo ${undo_ms} ms, peak $(mb "$work/undo.mem") MB; ratio $(ratio "$undo_ms" "$cli_ins"); rows back: ${back}"
    echo "history file after both: $(( $(stat -c %s "$work/hist.db.history") / 1048576 )) MB"
    # The two ways of capture on the same work: every row through the delete trigger, and
    # SQLite's pre-update hook.
    cp "$work/base.db" "$work/hist.db"; rm -f "$work/hist.db.history"
    trig_ms=$(/usr/bin/time -f "%M" -o "$work/trig.mem" "$hb" clear "$work/hist.db" triggers)
    cp "$work/base.db" "$work/hook.db"; rm -f "$work/hook.db.hook"
    hook_ms=$(/usr/bin/time -f "%M" -o "$work/hook.mem" "$hb" hook "$work/hook.db")
    echo "the same clear, row by row: temporary delete trigger ${trig_ms} ms, peak $(mb "$work/trig.mem") MB (ratio $(ratio "$trig_ms" "$cli_del")); pre-update hook ${hook_ms} ms, peak $(mb "$work/hook.mem") MB (ratio $(ratio "$hook_ms" "$cli_del"))"
    rm -f "$work"/hist.db* "$work"/cli.db "$work"/hook.db*
done

echo "== History window on 10,000 entries (offscreen)"
"$build/bench/bench_ledger" current "$work/base.db" 100000
cp "$work/base.db" "$work/hist.db"
"$hb" entries "$work/hist.db" 10000
read -r window_ms window_rows < <(QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%M" -o "$work/window.mem" "$build/bench/bench_history_window" "$work/hist.db")
QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%M" -o "$work/bare.mem" "$build/bench/bench_history_window" "$work/hist.db" bare >/dev/null
echo "opened on ${window_rows} entries: ${window_ms} ms; peak $(mb "$work/window.mem") MB (the same process without the window: $(mb "$work/bare.mem") MB)"
