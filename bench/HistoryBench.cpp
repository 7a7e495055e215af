// bench_history edit FILE on|off N   N cell edits, each its own transaction; prints ms per edit
// bench_history clear FILE [triggers] 清空所有数据 on StdItems with the history recording (as the
//                                    editor empties a table; with triggers: a plain DELETE through
//                                    the delete trigger); prints ms
// bench_history undo FILE            takes back the newest entry; prints ms
// bench_history hook FILE            the same clear captured by SQLite's pre-update hook instead of
//                                    the triggers (rows packed in memory, written to an attached
//                                    file before the commit); prints ms
// bench_history entries FILE N       N one-cell entries written into FILE's history (setup)
// Peak memory is measured around the process by the calling script.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "bench/BenchCommand.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/history/ChangeHistory.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <sqlite3.h>

namespace {
struct HookCapture {
    sqlite3* db = nullptr;
    std::vector<std::pair<qint64, QByteArray>> rows;
};

void PackOld(void* p, sqlite3* db, int op, const char*, const char*, sqlite3_int64 key, sqlite3_int64)
{
    auto* capture = static_cast<HookCapture*>(p);
    if (op != SQLITE_DELETE)
        return;
    QByteArray out;
    const int n = sqlite3_preupdate_count(db);
    for (int i = 0; i < n; ++i) {
        sqlite3_value* v = nullptr;
        sqlite3_preupdate_old(db, i, &v);
        const int type = sqlite3_value_type(v);
        out.append(char(type));
        if (type == SQLITE_INTEGER) {
            const qint64 x = sqlite3_value_int64(v);
            out.append(reinterpret_cast<const char*>(&x), 8);
        } else if (type == SQLITE_FLOAT) {
            const double x = sqlite3_value_double(v);
            out.append(reinterpret_cast<const char*>(&x), 8);
        } else if (type != SQLITE_NULL) {
            const quint32 len = quint32(sqlite3_value_bytes(v));
            out.append(reinterpret_cast<const char*>(&len), 4);
            out.append(static_cast<const char*>(sqlite3_value_blob(v)), len);
        }
    }
    capture->rows.emplace_back(key, std::move(out));
}

int Run(const BenchCommand& call)
{
    const auto& [command, file, args] = call;
    QElapsedTimer timer;
    Connection db;
    db.Open(file);
    if (command == "hook") {
        QFile(file + ".hook").open(QIODevice::WriteOnly);
        db.Exec(QStringLiteral("ATTACH DATABASE %1 AS hist").arg(QuoteLiteral(file + ".hook")));
        db.Exec("CREATE TABLE IF NOT EXISTS hist.rows (rid INTEGER, old BLOB)");
        HookCapture capture;
        timer.start();
        sqlite3_preupdate_hook(db.Handle(), PackOld, &capture);
        Transaction tx(db);
        db.Exec("DELETE FROM StdItems");
        sqlite3_preupdate_hook(db.Handle(), nullptr, nullptr);
        Statement st(db, "INSERT INTO hist.rows VALUES (?, ?)");
        for (const auto& [rid, pack] : capture.rows) {
            sqlite3_reset(st.get());
            sqlite3_bind_int64(st.get(), 1, rid);
            sqlite3_bind_blob(st.get(), 2, pack.constData(), int(pack.size()), SQLITE_STATIC);
            st.Run();
        }
        tx.Commit();
        std::printf("%lld\n", timer.elapsed());
        return 0;
    }
    ChangeHistory history;
    const bool on = command != "edit" || args.value(3) == "on";
    if (on) {
        const QString said = history.Attach(db, "bench");
        if (!said.isEmpty())
            std::fprintf(stderr, "%s\n", said.toUtf8().constData());
    }
    if (command == "edit") {
        const int n = args.value(4).toInt();
        Statement st(db, "UPDATE StdItems SET Weight = Weight + 1 WHERE rowid = ?");
        timer.start();
        for (int i = 0; i < n; ++i) {
            sqlite3_reset(st.get());
            sqlite3_bind_int64(st.get(), 1, qint64(i) * 997 % 1000000 + 1);
            st.Run();
        }
        std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e6 / n);
    } else if (command == "clear") {
        timer.start();
        {
            ChangeHistory::Action action(&history, QString::fromUtf8("清空所有数据"));
            if (args.value(3) == "triggers")
                db.Exec("DELETE FROM StdItems"); // every row through the delete trigger
            else
                history.DeleteAll("StdItems");
        }
        std::printf("%lld\n", timer.elapsed());
    } else if (command == "undo") {
        timer.start();
        const HistoryOutcome o = history.Undo();
        std::printf("%lld\n", timer.elapsed());
        if (o.entries != 1 || !o.conflicts.empty())
            return 1;
    } else if (command == "entries") {
        const int n = args.value(3).toInt();
        Statement st(db, "UPDATE StdItems SET Weight = Weight + 1 WHERE rowid = ?");
        for (int i = 0; i < n; ++i) {
            ChangeHistory::Action action(&history, QString::fromUtf8("修改"));
            Transaction tx(db);
            sqlite3_reset(st.get());
            sqlite3_bind_int64(st.get(), 1, i % 1000 + 1);
            st.Run();
            tx.Commit();
        }
    } else {
        return 2;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return RunBenchCommand(argc, argv, Run);
}
