#include "ledgerhand/compare/DatabaseCompare.h"

#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/editor/EditorTables.h"
#include "ledgerhand/editor/TransformRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <map>
#include <optional>
#include <sqlite3.h>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// A read-only connection; never converts, never upgrades.
class ReadOnlyDb {
public:
    explicit ReadOnlyDb(const QString& path)
    {
        if (!QFileInfo(path).isFile())
            throw CompareError(QStringLiteral("no such file: %1").arg(path));
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw CompareError(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    ~ReadOnlyDb() { sqlite3_close(m_db); }
    // The other file on the same connection, read-only too, as "other".
    void Attach(const QString& path) const
    {
        const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?mode=ro";
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "ATTACH DATABASE ? AS other", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            throw CompareError(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
    sqlite3* get() const { return m_db; }

    // Column names and declared types; empty when the table does not exist.
    std::vector<std::pair<QString, QString>> Columns(const QString& table) const
    {
        std::vector<std::pair<QString, QString>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT name, type FROM pragma_table_info(?)", -1, &st, nullptr) == SQLITE_OK) {
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                                 QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// The grid's tab of a table, for the column titles; -1 when it has none of its own.
int TabOf(const QString& table)
{
    static const std::map<QString, int> tabs{{"StdItems", 0}, {"Monster", 1},   {"Magic", 2},         {"Dragon", 5},
                                             {"TaoistPet", 6}, {"Goblin_YaoDan", 8}, {"Suite", 9}};
    const auto it = tabs.find(table);
    return it == tabs.end() ? -1 : it->second;
}

// Which flag list a column's bits are named by: (bit -> caption).
std::map<int, QString> FlagNames(const QString& table, const QString& column)
{
    const std::vector<TItemCheck>* list = nullptr;
    int first = 0, last = -1;
    if (table == QLatin1String("StdItems") && (column == QLatin1String("Reserved") || column == QLatin1String("SPCode"))) {
        list = &StdItemChecks();
        const bool reserved = column == QLatin1String("Reserved");
        first = reserved ? 0 : 15;
        last = reserved ? 14 : int(list->size()) - 1;
    } else if (column == QLatin1String("SPCode") &&
               (table == QLatin1String("Monster") || table == QLatin1String("Magic"))) {
        list = table == QLatin1String("Monster") ? &MonsterChecks() : &SkillChecks();
        last = int(list->size()) - 1;
    } else if (column == QLatin1String("Special") && table == QLatin1String("Suite")) {
        list = &SuiteChecks();
        last = int(list->size()) - 1;
    }
    std::map<int, QString> names;
    for (int i = first; list && i <= last; ++i) {
        const TItemCheck& check = (*list)[size_t(i)];
        if (check.Code < kGroupHeader)
            names[check.Code] = QString::fromUtf8(check.Name);
    }
    return names;
}

QString TransformText(const QByteArray& stored)
{
    if (stored.isEmpty())
        return U("无");
    const TransformRecord r = TransformRecord::FromStored(stored);
    static const char* const kinds[] = {"无", "血量 >", "血量 <", "死亡后", "死亡后复活"};
    static const char* const effects[] = {"无", "麻痹", "冰冻", "沉默", "重力"};
    QString text = r.Kind() >= 0 && r.Kind() < 5 ? U(kinds[r.Kind()]) : QStringLiteral("kind %1").arg(r.Kind());
    if (r.Kind() != 0)
        text += QStringLiteral(" %1 → %2 (%3)").arg(r.Amount()).arg(r.NextMonster()).arg(r.SecondAmount());
    text += U("，附加效果: ") + (r.Effect() >= 0 && r.Effect() < 5 ? U(effects[r.Effect()]) : QString::number(r.Effect()));
    if (r.Effect() != 0)
        text += U(" %1%，%2 秒").arg(r.EffectChance()).arg(r.EffectTime());
    return text;
}

QString ValueText(sqlite3_stmt* st, int k)
{
    switch (sqlite3_column_type(st, k)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_BLOB:
        return QString::fromLatin1(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(st, k)), sqlite3_column_bytes(st, k)).toBase64());
    default:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, k)), sqlite3_column_bytes(st, k));
    }
}

QByteArray RawBytes(sqlite3_stmt* st, int k)
{
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, k)), sqlite3_column_bytes(st, k));
}



class Walk {
public:
    Walk(sqlite3* db, const QString& sql)
    {
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_st, nullptr) != SQLITE_OK)
            throw CompareError(QString::fromUtf8(sqlite3_errmsg(db)));
        Step();
    }
    ~Walk() { sqlite3_finalize(m_st); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    void Step() { m_row = sqlite3_step(m_st) == SQLITE_ROW; }
    bool Row() const { return m_row; }
    sqlite3_stmt* get() const { return m_st; }

private:
    sqlite3_stmt* m_st = nullptr;
    bool m_row = false;
};

QString KeyText(sqlite3_stmt* st, const QStringList& keys)
{
    QStringList parts;
    for (int k = 0; k < keys.size(); ++k)
        parts.append(keys[k] + u'=' + ValueText(st, k));
    return parts.join(QStringLiteral(", "));
}

void CheckCurrent(const ReadOnlyDb& db, const QString& path)
{
    for (const KnownTable& known : DefinedTables()) {
        const auto columns = db.Columns(known.name);
        if (columns.empty())
            continue;
        QStringList names;
        bool old = false;
        for (const auto& [name, type] : columns) {
            names.append(name);
            old = old || type.left(4).compare(QLatin1String("CHAR"), Qt::CaseInsensitive) == 0;
        }
        for (const QString& needed : known.schema->Names())
            old = old || !names.contains(needed, Qt::CaseInsensitive);
        if (old)
            throw CompareError(U("%1 是旧版本格式的数据库（表 %2），请先用 Ledgerhand 打开一次，升级后再比较。")
                                   .arg(path, known.name));
    }
}

TableComparison CompareTable(const ReadOnlyDb& a, const ReadOnlyDb& b, const QString& table)
{
    TableComparison result;
    result.table = table;
    result.keyColumns = KeyColumns(table);
    const auto columnsA = a.Columns(table), columnsB = b.Columns(table);
    result.inA = !columnsA.empty();
    result.inB = !columnsB.empty();
    QStringList namesA, namesB, common;
    for (const auto& c : columnsA)
        namesA.append(c.first);
    for (const auto& c : columnsB)
        namesB.append(c.first);
    for (const QString& n : namesA)
        (namesB.contains(n) ? common : result.columnsOnlyInA).append(n);
    for (const QString& n : namesB)
        if (!namesA.contains(n))
            result.columnsOnlyInB.append(n);
    if (!result.inA && !result.inB)
        return result;
    QStringList keys;
    for (const QString& k : result.keyColumns)
        if (common.contains(k))
            keys.append(QuoteId(k));
    if (keys.isEmpty()) // no key on both sides: the rowid stands in
        keys.append(QStringLiteral("rowid"));
    QStringList selected = keys;
    for (const QString& c : common)
        selected.append(QuoteId(c));
    const QString order = keys.join(QStringLiteral(", ")) + QStringLiteral(", rowid");
    const int nk = int(keys.size());
    QStringList keyNames;
    for (const QString& k : keys)
        keyNames.append(k == QLatin1String("rowid") ? k : k.mid(1, k.size() - 2));
    // A table on one side only: every row of it is only there.
    if (!result.inA || !result.inB) {
        Walk only(result.inA ? a.get() : b.get(),
                  QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(keys.join(u','), QuoteId(table), order));
        for (; only.Row(); only.Step())
            (result.inA ? result.onlyInA : result.onlyInB).append(KeyText(only.get(), keyNames));
        return result;
    }
    std::vector<std::map<int, QString>> flags;
    std::vector<bool> isAi;
    QStringList titles;
    if (const int tab = TabOf(table); tab >= 0)
        titles = ColumnTitles(tab);
    const QStringList schemaNames = [&] {
        for (const KnownTable& k : DefinedTables())
            if (k.name == table)
                return k.schema->Names();
        return QStringList();
    }();
    for (const QString& c : common) {
        flags.push_back(FlagNames(table, c));
        isAi.push_back(c == QLatin1String("AI"));
    }
    // The rows that differ at all, found by SQLite itself as two EXCEPTs, in key order: a row
    // of one side whose key the other side also lists is changed, else it is on its side only.
    // Only those rows are held, with their values.
    using Values = std::vector<QVariant>;
    auto differing = [&](const char* first, const char* second) {
        std::vector<std::pair<QString, Values>> rows;
        const QString sql = QStringLiteral("SELECT %1 FROM %2.%3 EXCEPT SELECT %1 FROM %4.%3")
                                .arg(selected.join(u','), QLatin1String(first), QuoteId(table), QLatin1String(second));
        Walk walk(a.get(), sql);
        for (; walk.Row(); walk.Step()) {
            Values values;
            values.reserve(size_t(common.size()));
            for (int i = 0; i < common.size(); ++i) {
                sqlite3_stmt* st = walk.get();
                const int k = nk + i;
                switch (sqlite3_column_type(st, k)) {
                case SQLITE_NULL:
                    values.emplace_back();
                    break;
                case SQLITE_INTEGER:
                    values.emplace_back(qint64(sqlite3_column_int64(st, k)));
                    break;
                case SQLITE_FLOAT:
                    values.emplace_back(sqlite3_column_double(st, k));
                    break;
                case SQLITE_TEXT:
                    values.emplace_back(ValueText(st, k));
                    break;
                default:
                    values.emplace_back(RawBytes(st, k));
                    break;
                }
            }
            rows.emplace_back(KeyText(walk.get(), keyNames), std::move(values));
        }
        return rows;
    };
    const auto rowsA = differing("main", "other");
    const auto rowsB = differing("other", "main");
    std::map<QString, const Values*> inB;
    for (const auto& [key, values] : rowsB)
        inB.emplace(key, &values);
    QSet<QString> keysA;
    auto text = [](const QVariant& v) {
        return v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toBase64()) : v.toString();
    };
    auto bytes = [](const QVariant& v) {
        return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
    };
    for (const auto& [key, va] : rowsA) {
        keysA.insert(key);
        const auto other = inB.find(key);
        if (other == inB.end()) {
            result.onlyInA.append(key);
            continue;
        }
        const Values& vb = *other->second;
        RowDifference row;
        row.key = key;
        for (int i = 0; i < common.size(); ++i) {
            const QVariant& x = va[size_t(i)];
            const QVariant& y = vb[size_t(i)];
            if (x.typeId() == y.typeId() && x == y)
                continue;
            FieldDifference f;
            f.column = common[i];
            const qsizetype at = schemaNames.indexOf(common[i]);
            if (at >= 0 && at < titles.size())
                f.title = titles[at];
            f.a = text(x);
            f.b = text(y);
            if (!flags[size_t(i)].empty()) {
                const qint64 p = x.toLongLong(), q = y.toLongLong();
                for (const auto& [bit, name] : flags[size_t(i)])
                    if (((p >> bit) & 1) != ((q >> bit) & 1))
                        f.details.append(U("%1: %2 → %3").arg(name, U((p >> bit) & 1 ? "是" : "否"),
                                                              U((q >> bit) & 1 ? "是" : "否")));
            } else if (isAi[size_t(i)]) {
                f.details.append(TransformText(x.isNull() ? QByteArray() : bytes(x)) + U(" → ") +
                                 TransformText(y.isNull() ? QByteArray() : bytes(y)));
            }
            row.fields.push_back(std::move(f));
        }
        if (!row.fields.empty())
            result.changed.push_back(std::move(row));
    }
    for (const auto& [key, values] : rowsB)
        if (!keysA.contains(key))
            result.onlyInB.append(key);
    return result;
}
} // namespace

QStringList KeyColumns(const QString& table)
{
    static const std::map<QString, QStringList> keys{
        {"StdItems", {"Idx"}},      {"Monster", {"Name"}}, {"Magic", {"MagID"}}, {"TaoistPet", {"PetType", "Level"}},
        {"Suite", {"Idx"}},         {"Goblin_YaoDan", {"Lv"}}, {"Dragon", {"Lv"}}};
    if (const auto it = keys.find(table); it != keys.end())
        return it->second;
    // The level and mental-art tables: their first column numbers the records.
    for (const KnownTable& known : DefinedTables())
        if (known.name == table)
            return {known.schema->columns.front().name};
    return {};
}

std::vector<TableComparison> CompareDatabases(const QString& pathA, const QString& pathB, const QString& table)
{
    const ReadOnlyDb a(pathA), b(pathB);
    CheckCurrent(a, pathA);
    CheckCurrent(b, pathB);
    a.Attach(pathB);
    std::vector<TableComparison> out;
    for (const KnownTable& known : DefinedTables()) {
        if (!table.isEmpty() && known.name.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        TableComparison t = CompareTable(a, b, known.name);
        if (t.inA || t.inB)
            out.push_back(std::move(t));
    }
    if (!table.isEmpty() && out.empty())
        throw CompareError(QStringLiteral("no table %1 in either file").arg(table));
    return out;
}

QString DiffReport(const std::vector<TableComparison>& tables, bool titles)
{
    QString out;
    for (const TableComparison& t : tables) {
        out += QStringLiteral("== %1 (key %2): %3 only in A, %4 only in B, %5 changed")
                   .arg(t.table, t.keyColumns.join(u','))
                   .arg(t.onlyInA.size())
                   .arg(t.onlyInB.size())
                   .arg(t.changed.size());
        if (!t.inA || !t.inB)
            out += t.inA ? QStringLiteral(" (table only in A)") : QStringLiteral(" (table only in B)");
        out += u'\n';
        if (!t.columnsOnlyInA.isEmpty())
            out += QStringLiteral("   columns only in A: %1\n").arg(t.columnsOnlyInA.join(QStringLiteral(", ")));
        if (!t.columnsOnlyInB.isEmpty())
            out += QStringLiteral("   columns only in B: %1\n").arg(t.columnsOnlyInB.join(QStringLiteral(", ")));
        for (const QString& k : t.onlyInA)
            out += QStringLiteral("-  %1\n").arg(k);
        for (const QString& k : t.onlyInB)
            out += QStringLiteral("+  %1\n").arg(k);
        for (const RowDifference& r : t.changed) {
            out += QStringLiteral("~  %1\n").arg(r.key);
            for (const FieldDifference& f : r.fields) {
                const QString name = titles && !f.title.isEmpty() ? QStringLiteral("%1 (%2)").arg(f.column, f.title) : f.column;
                if (f.details.isEmpty())
                    out += QStringLiteral("     %1: %2 → %3\n").arg(name, f.a, f.b);
                else
                    for (const QString& d : f.details)
                        out += QStringLiteral("     %1: %2\n").arg(name, d);
            }
        }
    }
    return out;
}

QByteArray DiffJson(const std::vector<TableComparison>& tables)
{
    QJsonArray out;
    for (const TableComparison& t : tables) {
        QJsonObject o;
        o["table"] = t.table;
        o["key"] = QJsonArray::fromStringList(t.keyColumns);
        o["in_a"] = t.inA;
        o["in_b"] = t.inB;
        o["columns_only_in_a"] = QJsonArray::fromStringList(t.columnsOnlyInA);
        o["columns_only_in_b"] = QJsonArray::fromStringList(t.columnsOnlyInB);
        o["only_in_a"] = QJsonArray::fromStringList(t.onlyInA);
        o["only_in_b"] = QJsonArray::fromStringList(t.onlyInB);
        QJsonArray changed;
        for (const RowDifference& r : t.changed)
            for (const FieldDifference& f : r.fields) {
                QJsonObject c;
                c["key"] = r.key;
                c["field"] = f.column;
                c["a"] = f.a;
                c["b"] = f.b;
                if (!f.details.isEmpty())
                    c["details"] = QJsonArray::fromStringList(f.details);
                changed.append(c);
            }
        o["changed"] = changed;
        out.append(o);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Indented);
}
