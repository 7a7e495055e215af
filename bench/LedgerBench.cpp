// bench_ledger make FILE N      an items table of N rows declared with CHAR text, code page 936 names
// bench_ledger current FILE N   a current database whose items table has N rows
// bench_ledger convert FILE     the text conversion of the open, every question answered OK
// bench_ledger open FILE        the open sequence until the grid's model holds the items
// bench_ledger page FILE ROW     after the open, the 50 rows from ROW read through the data set
// bench_ledger filter FILE TEXT  after the open, the name filter "Name like '%TEXT%'"; prints rows too
// bench_ledger delete FILE N     after the open, N rows spread evenly over the table deleted at once
// Each command prints its own time in milliseconds (of the step after the open, where one is named).
#include "bench/BenchCommand.h"
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/database/TextConversion.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>

namespace {
class QuietPrompt final : public Prompt {
public:
    PromptAnswer Show(const QString&, const QString& text, PromptIcon, PromptButtons buttons) override
    {
        if (text.contains(QString::fromUtf8("错误")))
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    }
};

int Run(const BenchCommand& call)
{
    const auto& [command, file, args] = call;
    QuietPrompt prompt;
    QElapsedTimer timer;
    if ((command == "make" || command == "current") && args.size() == 4) {
        const bool current = command == "current";
        QFile::remove(file);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.close();
        Connection db;
        db.Open(file);
        QString create = CreateTableSql("StdItems", StdItemsSchema());
        if (!current)
            create.replace("NCHAR(15)", "CHAR(15)");
        QStringList values{"i", current ? QString::fromUtf8("'青铜剑' || i")
                                        : QStringLiteral("CAST(X'C7E0CDADBDA3' AS TEXT) || i")}; // code page 936
        for (size_t k = 2; k < StdItemsSchema().columns.size(); ++k)
            values.append(QStringLiteral("(i * %1) % 1000").arg(k));
        db.Exec(create);
        db.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO StdItems SELECT %2 FROM n")
                    .arg(args[3].toInt())
                    .arg(values.join(", ")));
        if (current) {
            for (const KnownTable& t : DefinedTables())
                if (t.name != QLatin1String("StdItems"))
                    db.Exec(CreateTableSql(t.name, *t.schema));
        }
        return 0;
    }
    timer.start();
    if (command == "convert") {
        const int converted = ConvertToUnicode(file, prompt);
        std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
        return converted > 0 ? 0 : 1;
    }
    if (command == "open") {
        Connection db;
        TableDataSet table;
        if (!OpenDatabaseFile(file, db, table, prompt))
            return 1;
        TableModel model(table);
        model.Reload();
        const int rows = model.rowCount();
        // The first screen of the grid, as the window shows it.
        for (int r = 0; r < std::min(rows, 40); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                (void)model.data(model.index(r, c));
        std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
        return rows > 0 ? 0 : 1;
    }
    if ((command == "page" || command == "filter" || command == "delete") && args.size() == 4) {
        Connection db;
        TableDataSet table;
        if (!OpenDatabaseFile(file, db, table, prompt))
            return 1;
        timer.restart();
        if (command == "page") {
            const int from = args[3].toInt();
            qint64 sum = 0;
            for (int r = from; r < std::min(from + 50, table.RecordCount()); ++r)
                for (const QVariant& v : table.Row(r))
                    sum += v.isNull() ? 0 : 1;
            std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
            return sum > 0 ? 0 : 1;
        }
        if (command == "filter") {
            table.ApplyFilter(QStringLiteral("Name like '%%1%'").arg(args[3]),
                              {"Name", FilterCondition::Op::Like, QStringLiteral("%%1%").arg(args[3])});
            std::printf("%lld %d\n", static_cast<long long>(timer.elapsed()), table.RecordCount());
            return 0;
        }
        const int n = args[3].toInt();
        std::vector<int> rows;
        const int step = std::max(1, table.RecordCount() / std::max(n, 1));
        for (int r = 0; r < table.RecordCount() && int(rows.size()) < n; r += step)
            rows.push_back(r);
        const int deleted = table.DeleteRows(rows);
        std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
        return deleted == n ? 0 : 1;
    }
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    return RunBenchCommand(argc, argv, Run);
}
