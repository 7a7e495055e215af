// bench_history_window FILE        the history window opened on FILE's history until it is shown,
//                                  the newest entry's rows on screen; prints ms and the entries
// bench_history_window FILE bare   the same process without the window (its memory without it)
#include "ledgerhand/shell/HistoryDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Connection db;
    db.Open(QString::fromLocal8Bit(argv[1]));
    ChangeHistory history;
    if (!history.Attach(db, "bench").isEmpty())
        return 1;
    if (argc > 2 && QByteArray(argv[2]) == "bare") {
        QApplication::processEvents();
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    HistoryDialog dialog(history, db.Path(), [](qint64) { return false; });
    dialog.show();
    QApplication::processEvents();
    std::printf("%lld %d\n", timer.elapsed(), dialog.Entries()->model()->rowCount());
    return 0;
}
