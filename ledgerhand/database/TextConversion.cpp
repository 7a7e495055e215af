/*
 * Rebuilds each table that still declares CHAR columns so that its text is stored as Unicode,
 * decoding the old bytes with a decoder named by the caller. For each such table, ConvertTable
 * registers three one-argument SQL functions that share the decoder and creates New_ plus the
 * table name with CHAR types prefixed by N. It copies the rows through INSERT … SELECT with a
 * function around every column, then drops the original and renames the copy. ConvertToUnicode
 * walks the table names, drops leftover work tables, asks the user once before the first
 * conversion, and runs one VACUUM when anything changed. A DbError is shown through the prompt
 * rather than passed on.
 */
#include "ledgerhand/database/TextConversion.h"

#include "common/TextHelpers.h"
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Schema.h"

#include <QStringDecoder>
#include <algorithm>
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
    // Bit 24 is 16777216 and bit 27 is 134217728, so 16777221 (bit 24 plus 5) becomes 134217733. A
    // value without bit 24 is returned unchanged, and a bit 27 that is already set stays set.
    constexpr qint64 bit24 = qint64(1) << 24;
    constexpr qint64 bit27 = qint64(1) << 27;
    if (!(v & bit24))
        return v;
    return (v & ~bit24) | bit27;
}

void Check(Connection& db, int rc)
{
    // Any result other than SQLITE_OK is handed to the connection's Fail.
    if (rc != SQLITE_OK)
        db.Fail();
}

// The copy runs inside SQLite, as INSERT … SELECT, with the rules as functions of a value:
// no row crosses into the program, and integers never leave the engine.
void ConvertedText(sqlite3_context* context, sqlite3_value* value)
{
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        sqlite3_result_value(context, value); // NULL, numbers and blobs as they are
        return;
    }
    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    // The test runs on the value's bytes as stored; any byte of 0x80 or above sends the value
    // through the decoder.
    if (std::all_of(raw, raw + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        sqlite3_result_value(context, value); // plain ASCII reads the same in both
        return;
    }
    auto* decoder = static_cast<QStringDecoder*>(sqlite3_user_data(context));
    // One decoder serves every value and column, so state left by an earlier value, such as an
    // unfinished multibyte sequence, is cleared first.
    decoder->resetState();
    const QString text = decoder->decode(QByteArrayView(raw, size));
    // The length is in bytes, two per UTF-16 unit, and SQLITE_TRANSIENT makes SQLite copy the
    // local string.
    sqlite3_result_text16(context, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
}

void TextFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    ConvertedText(context, argv[0]);
}

void SpCodeFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        sqlite3_result_null(context);
    else
        sqlite3_result_int64(context, MoveSpCode(sqlite3_value_int64(argv[0])));
}

void AiFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    sqlite3_value* value = argv[0];
    const int type = sqlite3_value_type(value);
    // Blobs and texts of two or more bytes become Base64 text in lines. NULL, numbers and shorter
    // texts or blobs follow the plain text rule.
    if ((type == SQLITE_BLOB || type == SQLITE_TEXT) && sqlite3_value_bytes(value) >= 2) {
        const void* data = sqlite3_value_blob(value);
        const QByteArray text = Base64Lines(QByteArray(static_cast<const char*>(data), sqlite3_value_bytes(value)));
        sqlite3_result_text(context, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        return;
    }
    ConvertedText(context, value);
}

void ConvertTable(Connection& db, const QString& table, const std::vector<ColumnInfo>& columns, QStringDecoder& decoder)
{
    QStringList defs, names, values;
    // SPCode is moved only in StdItems, where both names are matched without case; AI is matched
    // exactly.
    const bool isItems = table.compare(QLatin1String("StdItems"), Qt::CaseInsensitive) == 0;
    for (const ColumnInfo& c : columns) {
        // A declared type starting with CHAR gets an N in front, so CHAR(20) becomes NCHAR(20) and
        // the rebuilt table no longer passes the CHAR check on a later open.
        const QString type = SameHeadNoCase(c.type, QStringLiteral("CHAR"), 4) ? u'N' + c.type : c.type;
        defs.append(QuoteId(c.name) + u' ' + type);
        names.append(QuoteId(c.name));
        // Which columns follow a rule of their own, decided once and not per row.
        const char* function = "ledgerhand_text";
        if (isItems && c.name.compare(QLatin1String("SPCode"), Qt::CaseInsensitive) == 0)
            function = "ledgerhand_spcode";
        else if (c.name == QLatin1String("AI"))
            function = "ledgerhand_ai";
        values.append(QString::fromLatin1(function) + u'(' + QuoteId(c.name) + u')');
    }
    const QString newTable = QStringLiteral("New_") + table;
    struct Function {
        const char* name;
        void (*run)(sqlite3_context*, int, sqlite3_value**);
    } functions[] = {
        {"ledgerhand_text", TextFunction}, {"ledgerhand_spcode", SpCodeFunction}, {"ledgerhand_ai", AiFunction}};
    // All three functions get the decoder as user data, and registering the same names for the
    // next table replaces them.
    for (const Function& f : functions)
        Check(db, sqlite3_create_function_v2(db.Handle(), f.name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &decoder,
                                             f.run, nullptr, nullptr, nullptr));

    // Create, copy, drop and rename commit together, so a table converts whole or not at all.
    Transaction tx(db);
    db.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteId(newTable), defs.join(QStringLiteral(", "))));
    db.Exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                .arg(QuoteId(newTable), names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")),
                     QuoteId(table)));
    db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(table)));
    db.Exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteId(newTable), QuoteId(table)));
    tx.Commit();
}
} // namespace

QByteArray Base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    // 100 input bytes give 136 characters, written as 76 and 60 joined by one CR LF. There is no
    // line break at the end, and an empty input gives an empty result.
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i > 0)
            out += "\r\n";
        out += plain.mid(i, 76);
    }
    return out;
}

int ConvertToUnicode(const QString& sDatabase, Prompt& prompt, const char* codecName, FileBackup* backup,
                     bool* unconverted)
{
    // Cleared first, so a run that finds nothing to convert reports false.
    if (unconverted)
        *unconverted = false;
    int converted = 0;
    std::optional<QStringDecoder> decoder;
    try {
        Connection db;
        db.Open(sDatabase);
        db.SetWriteGuard(backup);
        bool asked = false;
        for (const QString& table : db.TableNames()) {
            // Leftover copies and names containing TBL_ or Demon_ (case matters for these two) are
            // dropped before any question, and they stay dropped if the user declines.
            if (IsLeftover(table) || table.contains(QLatin1String("TBL_")) || table.contains(QLatin1String("Demon_"))) {
                db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(table)));
                continue;
            }
            const std::vector<ColumnInfo> columns = db.Columns(table);
            bool hasChar = false;
            for (const ColumnInfo& c : columns)
                hasChar = hasChar || SameHeadNoCase(c.type, QStringLiteral("CHAR"), 4);
            // A table without any CHAR column is taken as already converted.
            if (!hasChar)
                continue;
            // Set before the question, so a decline or a failure in this table leaves it true.
            if (unconverted)
                *unconverted = true; // until the table has been converted
            // The user is asked only once, before the first table that needs converting. A decline
            // returns 0, since nothing has been converted by then.
            if (!asked) {
                if (!prompt.AskOkCancel(kCaption,
                                        QString::fromUtf8("当前数据库版本需要升级Unicode字符串，是否需要升级？")))
                    return converted;
                asked = true;
            }
            // The decoder is created once and shared by every later table.
            if (!decoder) {
                // Without the decoder every text would be written empty: refuse instead.
                decoder.emplace(codecName);
                if (!decoder->isValid())
                    throw DbError(QString::fromUtf8("无法创建代码页936的文字转换器，数据库未作任何修改。"));
            }
            ConvertTable(db, table, columns, *decoder);
            ++converted;
            if (unconverted)
                *unconverted = false;
        }
        // One VACUUM runs after all the tables, and only when at least one of them changed.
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
        // A DbError from any step ends the walk. Tables already converted stay converted and are
        // counted in the result.
        prompt.Show(kCaption, QString::fromUtf8("转换时出现错误: ") + e.Message(), PromptIcon::None, PromptButtons::Ok);
    }
    return converted;
}
