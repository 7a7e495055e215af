// bench_ledger make FILE N      an items table of N rows declared with CHAR text, code page 936 names
// bench_ledger current FILE N   a current database whose items table has N rows
// bench_ledger convert FILE     the text conversion of the open, every question answered OK
// bench_ledger open FILE        the open sequence until the grid's model holds the items
// Each command prints its own time in milliseconds.
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/database/TextConversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString command = args[1], file = args[2];
    QuietPrompt prompt;
    QElapsedTimer timer;
    try {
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
            OpenDatabaseFile(file, db, table, prompt);
            TableModel model(table);
            model.Reload();
            const int rows = model.rowCount();
            std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
            return rows > 0 ? 0 : 1;
        }
    } catch (const DbError& e) {
        std::fprintf(stderr, "error: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
    return 2;
}
