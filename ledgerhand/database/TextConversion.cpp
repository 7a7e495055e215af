#include "ledgerhand/database/TextConversion.h"

#include "common/TextHelpers.h"
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Schema.h"

#include <QStringDecoder>
#include <optional>
#include <sqlite3.h>

namespace {
const QString kCaption = QString::fromUtf8("提示");

bool IsLeftover(const QString& table)
{
    return LeftoverUpgradeCopies().contains(table, Qt::CaseInsensitive);
}

// Bit 24 of an item's SPCode moves to bit 27.
qint64 MoveSpCode(qint64 v)
{
    constexpr qint64 bit24 = qint64(1) << 24;
    constexpr qint64 bit27 = qint64(1) << 27;
    if (!(v & bit24))
        return v;
    return (v & ~bit24) | bit27;
}

void Check(Connection& db, int rc)
{
    if (rc != SQLITE_OK)
        db.Fail();
}

void ConvertTable(Connection& db, const QString& table, const std::vector<ColumnInfo>& columns, QStringDecoder& decoder)
{
    QStringList defs, names, params;
    for (const ColumnInfo& c : columns) {
        const QString type = SameHeadNoCase(c.type, QStringLiteral("CHAR"), 4) ? u'N' + c.type : c.type;
        defs.append(QuoteId(c.name) + u' ' + type);
        names.append(QuoteId(c.name));
        params.append(QStringLiteral("?"));
    }
    const QString newTable = QStringLiteral("New_") + table;
    const bool isItems = table.compare(QLatin1String("StdItems"), Qt::CaseInsensitive) == 0;

    Transaction tx(db);
    db.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteId(newTable), defs.join(QStringLiteral(", "))));
    Statement select(db, QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), QuoteId(table)));
    Statement insert(db,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(QuoteId(newTable), names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
    const int n = static_cast<int>(columns.size());
    // Which columns follow a rule of their own, decided once and not per row.
    enum Rule : char { Plain, SpCode, Ai };
    std::vector<Rule> rules;
    for (const ColumnInfo& c : columns) {
        if (isItems && c.name.compare(QLatin1String("SPCode"), Qt::CaseInsensitive) == 0)
            rules.push_back(SpCode);
        else if (c.name == QLatin1String("AI"))
            rules.push_back(Ai);
        else
            rules.push_back(Plain);
    }
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* in = insert.get();
        for (int k = 0; k < n; ++k) {
            sqlite3_stmt* s = select.get();
            const int type = sqlite3_column_type(s, k);
            const Rule rule = rules[size_t(k)];
            const int p = k + 1;
            if (rule == SpCode && type != SQLITE_NULL) {
                Check(db, sqlite3_bind_int64(in, p, MoveSpCode(sqlite3_column_int64(s, k))));
                continue;
            }
            if (rule == Ai && (type == SQLITE_BLOB || type == SQLITE_TEXT) && sqlite3_column_bytes(s, k) >= 2) {
                const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(s, k)), sqlite3_column_bytes(s, k));
                const QByteArray text = Base64Lines(bytes);
                Check(db, sqlite3_bind_text(in, p, text.constData(), int(text.size()), SQLITE_TRANSIENT));
                continue;
            }
            int rc2 = SQLITE_OK;
            switch (type) {
            case SQLITE_NULL:
                rc2 = sqlite3_bind_null(in, p);
                break;
            case SQLITE_INTEGER:
                rc2 = sqlite3_bind_int64(in, p, sqlite3_column_int64(s, k));
                break;
            case SQLITE_FLOAT:
                rc2 = sqlite3_bind_double(in, p, sqlite3_column_double(s, k));
                break;
            case SQLITE_TEXT: {
                const QByteArray raw(reinterpret_cast<const char*>(sqlite3_column_text(s, k)),
                                     sqlite3_column_bytes(s, k));
                decoder.resetState();
                const QByteArray utf8 = QString(decoder.decode(raw)).toUtf8();
                rc2 = sqlite3_bind_text(in, p, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                break;
            }
            default:
                rc2 = sqlite3_bind_blob(in, p, sqlite3_column_blob(s, k), sqlite3_column_bytes(s, k), SQLITE_TRANSIENT);
                break;
            }
            Check(db, rc2);
        }
        if (sqlite3_step(in) != SQLITE_DONE)
            db.Fail();
        Check(db, sqlite3_reset(in));
        Check(db, sqlite3_clear_bindings(in));
    }
    if (rc != SQLITE_DONE)
        db.Fail();
    db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(table)));
    db.Exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteId(newTable), QuoteId(table)));
    tx.Commit();
}
} // namespace

QByteArray Base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i > 0)
            out += "\r\n";
        out += plain.mid(i, 76);
    }
    return out;
}

int ConvertToUnicode(const QString& sDatabase, Prompt& prompt, const char* codecName, FileBackup* backup)
{
    int converted = 0;
    std::optional<QStringDecoder> decoder;
    try {
        Connection db;
        db.Open(sDatabase);
        db.SetWriteGuard(backup);
        bool asked = false;
        for (const QString& table : db.TableNames()) {
            if (IsLeftover(table) || table.contains(QLatin1String("TBL_")) || table.contains(QLatin1String("Demon_"))) {
                db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(table)));
                continue;
            }
            const std::vector<ColumnInfo> columns = db.Columns(table);
            bool hasChar = false;
            for (const ColumnInfo& c : columns)
                hasChar = hasChar || SameHeadNoCase(c.type, QStringLiteral("CHAR"), 4);
            if (!hasChar)
                continue;
            if (!asked) {
                if (!prompt.AskOkCancel(kCaption,
                                        QString::fromUtf8("当前数据库版本需要升级Unicode字符串，是否需要升级？")))
                    return converted;
                asked = true;
            }
            if (!decoder) {
                // Without the decoder every text would be written empty: refuse instead.
                decoder.emplace(codecName);
                if (!decoder->isValid())
                    throw DbError(QString::fromUtf8("无法创建代码页936的文字转换器，数据库未作任何修改。"));
            }
            ConvertTable(db, table, columns, *decoder);
            ++converted;
        }
        if (converted > 0) {
            // The tables are committed; a failed compaction (once for all of them) does not
            // undo the conversion, and the user hears of both.
            QString vacuumError;
            try {
                db.Exec(QStringLiteral("VACUUM"));
            } catch (const DbError& e) {
                vacuumError = e.Message();
            }
            prompt.Inform(kCaption, QString::fromUtf8("数据库所有字符串升级Unicode成功。"));
            if (!vacuumError.isEmpty())
                prompt.Show(kCaption, QString::fromUtf8("压缩数据库文件时出现错误: ") + vacuumError, PromptIcon::None,
                            PromptButtons::Ok);
        }
    } catch (const DbError& e) {
        prompt.Show(kCaption, QString::fromUtf8("转换时出现错误: ") + e.Message(), PromptIcon::None, PromptButtons::Ok);
    }
    return converted;
}
