// bench_ledger_grid FILE   the items grid of FILE scrolled a page at a time from the first
// row to the last; prints the longest stall of the event loop and the whole time, in ms.
#include "ledgerhand/database/TableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Connection db;
    TableDataSet table;
    QTableView view;
    TableModel model(table);
    try {
        db.Open(QString::fromLocal8Bit(argv[1]));
        table.SetConnection(&db);
        table.SetTableName("StdItems");
        table.Open();
    } catch (const DbError& e) {
        std::fprintf(stderr, "error: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
    view.setModel(&model);
    view.verticalHeader()->setDefaultSectionSize(20);
    view.resize(1200, 800);
    model.Reload();
    view.show();
    QElapsedTimer total, gap;
    qint64 longest = 0;
    QScrollBar* bar = view.verticalScrollBar();
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 since = gap.restart();
        longest = std::max(longest, since);
        if (bar->value() >= bar->maximum()) {
            tick.stop();
            app.quit();
            return;
        }
        // A jump of a thousandth of the table at a time, as a dragged scroll bar does.
        bar->setValue(bar->value() + std::max(bar->pageStep(), bar->maximum() / 1000));
    });
    QTimer::singleShot(200, [&] {
        total.start();
        gap.start();
        tick.start();
    });
    app.exec();
    std::printf("%lld %lld\n", static_cast<long long>(longest), static_cast<long long>(total.elapsed()));
    return 0;
}
