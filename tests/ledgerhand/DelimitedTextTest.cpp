// The delimited-text export and import over real database files.
#include "ledgerhand/transfer/DelimitedText.h"
#include "ledgerhand/database/DemoDatabase.h"
#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/database/Schema.h"
#include "platform/CodePage.h"
#include "tests/ledgerhand/DbFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

#include <QBuffer>
#include <QProcess>

class DelimitedTextTest : public DbFixture {
protected:
    void SetUp() override
    {
        Sql("CREATE TABLE T (Idx INTEGER, Name NCHAR(20), Rate FLOAT, Pic BLOB);"
            "CREATE TABLE Empty (a INTEGER, b NCHAR(4))");
        db.Open(path);
        table.SetConnection(&db);
    }
    void OpenTable(const char* name)
    {
        table.Close();
        table.SetTableName(name);
        table.Open();
    }
    QByteArray Export(const ExportOptions& options, const std::vector<int>* rows = nullptr)
    {
        const QString out = dir.filePath("out.txt");
        ExportRowsToFile(table, rows, out, options);
        return ReadAll(out);
    }
    Connection db;
    TableDataSet table;
};

TEST_F(DelimitedTextTest, Layout)
{
    OpenTable("Empty");
    EXPECT_EQ(Export({',', true}), ";a,b\r\n\r\n");

    Sql(U("INSERT INTO T VALUES (1, 'a;b', 2.5, randomblob(100)), (2, '木剑', NULL, NULL), (3, NULL, 2.0, x'')"));
    OpenTable("T");
    const QList<QByteArray> lines = Export({',', false}).split('\n');
    ASSERT_EQ(lines.size(), 6); // the blob's record takes two physical lines, then the empty line
    const QByteArray first = lines[0] + '\n' + lines[1];
    EXPECT_TRUE(first.startsWith("1,a;b,2.5,")) << first.constData(); // another separator is written as it is
    const QByteArray base64 = first.mid(10);
    EXPECT_EQ(base64.indexOf("\r\n"), 76);
    EXPECT_EQ(base64.size(), 136 + 2 + 1); // and the CR of the line end
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(base64).replace("\r\n", "")).size(), 100);
    EXPECT_EQ(lines[2], ToAnsi(U("2,木剑,,")) + '\r');
    EXPECT_EQ(lines[3], "3,,2,====\r"); // an empty blob, apart from NULL
    EXPECT_EQ(lines[4], "\r");
    // The separator itself would cut the value apart on import: nothing is written.
    EXPECT_THROW(Export({';', false}), ExportValueError);
    // Selected rows in the order given.
    const std::vector<int> rows{2, 1};
    EXPECT_EQ(Export({';', false}, &rows), ToAnsi(U("3;;2;====\r\n2;木剑;;\r\n\r\n")));
    // A character outside the code page would come back as '?': nothing is written.
    Sql(U("UPDATE T SET Name = '木剑ก' WHERE Idx = 2"));
    OpenTable("T");
    EXPECT_THROW(Export({',', false}), ExportValueError);
    EXPECT_THROW(Export({',', false}, &rows), ExportValueError);

    struct Case {
        const char* chosen;
        const char* target;
    } paths[] = {
        {"items.xml", "items.xml.txt"}, {"items.TXT", "items.TXT"}, {"a.txt.bak", "a.txt.bak"}, {"noext", "noext.txt"}};
    for (const Case& c : paths)
        EXPECT_EQ(ExportTargetPath(c.chosen), c.target);
}

TEST_F(DelimitedTextTest, LinesAndValues)
{
    struct Case {
        const char* line;
        int count;
        QStringList values;
    } cases[] = {
        {"12;;abc", 3, {"12", "", "abc"}},
        {"1;2", 4, {"1", "2", "", ""}},
        {"1;2;3;4", 2, {"1", "2"}},
        {";x;", 3, {"", "x", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportValues(c.line, u';', c.count), c.values) << c.line;
    // Loading: ';' lines removed, BOMs honoured, code page 936 otherwise.
    EXPECT_EQ(LoadImportText(ToAnsi(U(";title\r\n1;木\r\n;x\r\n\r\n2;剑\r\n"))),
              QStringList({U("1;木"), "", U("2;剑")}));
    EXPECT_EQ(LoadImportText("\xEF\xBB\xBF" + U("1;€\n").toUtf8()), QStringList{U("1;€")});
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : U("1;€"))
        utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
    EXPECT_EQ(LoadImportText(utf16), QStringList{U("1;€")});
}

TEST_F(DelimitedTextTest, ImportAppendsSkipsAndStopsAtABadValue)
{
    Sql("INSERT INTO T VALUES (1, 'a', 0.5, x'0102')");
    OpenTable("T");
    const QByteArray file = Export({';', true});
    Sql("DELETE FROM T");
    table.Refresh();
    QStringList lines = LoadImportText(file);
    lines << "12;;"
          << ""
          << "no separator here"
          << "7;short";
    ImportOutcome outcome = ImportLines(table, lines, u';', table.FieldNames(), prompt);
    EXPECT_EQ(outcome.posted, 3);
    EXPECT_EQ(outcome.skipped, 3); // the empty line of the file, the empty line, no separator
    EXPECT_EQ(Query("SELECT quote(Idx), quote(Name), quote(Rate), quote(Pic) FROM T ORDER BY rowid"),
              QStringList({"1|'a'|0.5|X'0102'", "12|''|NULL|NULL", "7|'short'|NULL|NULL"}));

    // A reordered field order; one field too few gives the message and no row.
    ImportLines(table, {"x2;99"}, u';', {"Name", "Idx", "Rate", "Pic"}, prompt);
    EXPECT_EQ(One("SELECT Idx || Name FROM T WHERE Idx = 99"), "99x2");
    prompt.Clear();
    ImportLines(table, {"1;2", "3;4"}, u';', {"Idx", "Name", "Rate"}, prompt);
    EXPECT_EQ(prompt.Texts(), QStringList(2, U("数据库字段列表获取异常，请联系管理员！！！")));
    EXPECT_EQ(One("SELECT count(*) FROM T"), "4");

    // Letters for an integer: the import ends with the error, earlier rows stay committed.
    try {
        ImportLines(table, {"50;ok", "abc;bad", "51;never"}, u';', table.FieldNames(), prompt);
        FAIL() << "the bad value must end the import";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Message(), U("第 2 行: “abc”不是整数：字段 Idx 只接受整数。"));
    }
    EXPECT_EQ(Query("SELECT Idx FROM T WHERE Idx BETWEEN 50 AND 60"), QStringList{"50"});
    EXPECT_TRUE(sqlite3_get_autocommit(db.Handle()));

    // Inside a transaction the caller holds, the rows before the bad line wait for the
    // caller's decision: rolled back, nothing of the import stays; committed, they stay.
    for (const bool keep : {false, true}) {
        Transaction outer(db);
        EXPECT_THROW(ImportLines(table, {"60;ok", "abc;bad"}, u';', table.FieldNames(), prompt), DbError);
        EXPECT_FALSE(sqlite3_get_autocommit(db.Handle()));
        EXPECT_EQ(One("SELECT count(*) FROM T WHERE Idx = 60"), "0"); // not committed yet
        if (keep)
            outer.Commit();
    }
    EXPECT_EQ(Query("SELECT Idx FROM T WHERE Idx = 60"), QStringList{"60"});
}

TEST_F(DelimitedTextTest, EveryDemoTableRoundTrips)
{
    const QString demo = dir.filePath("demo.DB");
    WriteDemoDatabase(demo, 40);
    prompt.AnswerAll(true);
    {
        Connection c;
        TableDataSet t;
        static_cast<void>(OpenDatabaseFile(demo, c, t, prompt)); // converted and upgraded: a current file
    }
    const QString copy = dir.filePath("copy.DB");
    QFile::copy(demo, copy);
    Connection src, dst;
    src.Open(demo);
    dst.Open(copy);
    int tables = 0;
    for (const QString& name : src.TableNames()) {
        TableDataSet from, to;
        from.SetConnection(&src);
        from.SetTableName(name);
        from.Open();
        const QString file = dir.filePath(name + ".txt");
        ExportRowsToFile(from, nullptr, file, {';', true});
        dst.Exec(QStringLiteral("DELETE FROM %1").arg(QuoteId(name)));
        to.SetConnection(&dst);
        to.SetTableName(name);
        to.Open();
        ImportLines(to, LoadImportText(ReadAll(file)), u';', to.FieldNames(), prompt);
        // The same rows. An empty text is how the layout writes NULL text, so both count
        // alike; a blob field comes back as a blob of the same bytes (AI kept as text before).
        QStringList columns;
        for (const QString& f : from.FieldNames())
            columns << QStringLiteral("CASE WHEN typeof(%1) IN ('text','null','blob') THEN hex(ifnull(%1,'')) "
                                      "ELSE quote(%1) END")
                           .arg(QuoteId(f));
        const QString select = QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns.join(','), QuoteId(name));
        auto rows = [&](Connection& c) {
            QStringList out;
            Statement st(c, select);
            while (sqlite3_step(st.get()) == SQLITE_ROW) {
                QStringList values;
                for (int k = 0; k < sqlite3_column_count(st.get()); ++k)
                    values << st.Value(k).toString();
                out << values.join('|');
            }
            return out;
        };
        EXPECT_EQ(rows(dst), rows(src)) << name.toStdString();
        ++tables;
    }
    EXPECT_GT(tables, 20);
}

TEST_F(DelimitedTextTest, CliExportImportsBackWithItsDefaults)
{
    // An export with no options must be what an import with no options reads.
    WriteDemoDatabase(path, 25);
    const QString text = dir.filePath("items.txt");
    auto cli = [](const QStringList& args) {
        QProcess p;
        p.start(LEDGERHAND_CLI, args);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed());
    };
    EXPECT_EQ(cli({"export", path, "StdItems", text, "--titles"}),
              std::make_pair(0, QStringLiteral("25 rows written to ") + text));
    const QStringList before = Query("SELECT Idx || Name || StdMode || Price FROM StdItems ORDER BY rowid");
    Sql("DELETE FROM StdItems");
    EXPECT_EQ(cli({"--no-backup", "import", path, "StdItems", text}),
              std::make_pair(0, QStringLiteral("25 rows imported, 1 lines skipped")));
    EXPECT_EQ(Query("SELECT Idx || Name || StdMode || Price FROM StdItems ORDER BY rowid"), before);

    const QList<QStringList> misuse = {{"export", path, "StdItems", text, "--sep", "ab"},
                                       {"import", path, "StdItems", text, "--titles"},
                                       {"export", path, "StdItems"}};
    for (const QStringList& args : misuse)
        EXPECT_EQ(cli(args).first, 2) << args.join(' ').toStdString();
}

TEST(ImportLineReader, LineRulesHoldAtEveryBlockSize)
{
    // Every input is read block by block at several sizes, so that each line end, each
    // two-byte GBK character and each byte-order mark falls across a block boundary somewhere.
    const QByteArray gbk = ToAnsi(U("木剑;甲"));
    const QString g = U("木剑;甲");
    const QString utf16 = U("木剑;1\r\n铁剑;2\r");
    const struct {
        QByteArray input;
        QStringList lines;
    } cases[] = {
        {"a;1\r\nb;2\r\n", {"a;1", "b;2"}},
        {"a;1\rb;2\r\rc;3", {"a;1", "b;2", "", "c;3"}}, // a lone CR ends a line
        {"a;1\n\n;comment\nb;2\n", {"a;1", "", "b;2"}}, // ";" lines go, empty ones stay
        {";only a comment\r\n", {}},
        {"", {}},
        {"\r\n", {""}},
        {gbk + "\r\n" + gbk + gbk + "\r\n" + gbk, {g, g + g, g}}, // code page 936
        {"\xEF\xBB\xBF" + U("木剑;1\r\n;x\r\n铁剑;2").toUtf8(), {U("木剑;1"), U("铁剑;2")}},
        {QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2),
         {U("木剑;1"), U("铁剑;2")}},
    };
    for (const auto& c : cases) {
        for (const qint64 block : {4, 5, 6, 7, 9, 13, 1 << 20}) {
            QBuffer buffer;
            buffer.setData(c.input);
            buffer.open(QIODevice::ReadOnly);
            ImportLineReader reader(buffer, block);
            QStringList streamed;
            QString line;
            while (reader.Next(line))
                streamed.append(line);
            EXPECT_EQ(streamed, c.lines) << "block " << block << ": " << c.input.toHex().constData();
        }
        EXPECT_EQ(LoadImportText(c.input), c.lines) << c.input.toHex().constData();
    }
}

TEST_F(DelimitedTextTest, ImportStreamsAndACancelRollsEverythingBack)
{
    Sql(CurrentSchemaSql());
    Connection db;
    db.Open(path);
    TableDataSet table;
    table.SetConnection(&db);
    table.SetTableName("StdItems");
    table.Open();
    QByteArray text;
    for (int i = 0; i < 1000; ++i)
        text += QByteArray::number(i) + ";" + ToAnsi(U("剑")) + QByteArray::number(i) + "\r\n";
    QStringList order = table.FieldNames();
    auto run = [&](const std::function<bool()>& cancel) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        ImportLineReader reader(buffer, 64);
        return ImportLineSource(
            table, [&](QString& line) { return reader.Next(line); }, reader.FromCodePage(), ';', order, prompt, {},
            cancel);
    };
    int lines = 0;
    EXPECT_THROW(run([&] { return ++lines == 500; }), ImportCancelled);
    EXPECT_EQ(One("SELECT count(*) FROM StdItems"), "0"); // rolled back whole
    const ImportOutcome outcome = run({});
    EXPECT_EQ(outcome.posted, 1000);
    EXPECT_EQ(One("SELECT Name FROM StdItems WHERE Idx = 999"), U("剑999"));
}
