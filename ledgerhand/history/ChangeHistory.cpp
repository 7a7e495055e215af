/*
 * Records every insert, update and delete on the game database's rowid tables into an attached
 * history file, and replays those records to undo and redo. Attach checks or creates the file's
 * schema and registers SQL functions that read the shared State. It then installs temporary
 * triggers that pack each row's old and new values into lh_changes, under an entry found by a
 * per-action token. Actions and transaction ends decide when a token ends. Undo and redo replay
 * entries in one transaction with recording suspended, and Prune drops the oldest entries while
 * the file exceeds its limit.
 */
#include "ledgerhand/history/ChangeHistory.h"

#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>
#include <cstring>
#include <map>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {
// Stored as the 'format' value of lh_meta; Check moves aside any history whose value differs.
constexpr const char* kFormat = "ledgerhand-history-1";
// PackExpression splits longer column lists into several lh_pack calls joined by lh_cat, e.g. 250
// columns give parts of 100, 100 and 50.
constexpr int kPackArgs = 100; // below the engine's limit of function arguments

// A row packed into one value: per field a type byte, then the integer in as few bytes as it
// needs, 8 bytes of a real, or the length (1 or 4 bytes) and the bytes of a text or blob.
// Packs of parts concatenate.
enum : unsigned char {
    // These numbers are written into stored packs, so an existing history reads back only while
    // each keeps its value; an unknown type makes ForEachField stop.
    kNull = 0,
    kInt64 = 1,
    kReal = 2,
    kText = 3,
    kBlob = 4,
    kInt8 = 5,
    kInt16 = 6,
    kInt32 = 7,
    kText8 = 8,
    kBlob8 = 9
};

// Appends one field: its type byte, then the integer, the real, or the length and the bytes, all
// in the machine's byte order.
void PackValue(QByteArray& out, sqlite3_value* v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 i = sqlite3_value_int64(v);
        // The narrowest width that round-trips is chosen. E.g. 300 fails the 8-bit test (it would
        // become 44) but fits 16 bits, so it takes three bytes: kInt16 and two value bytes.
        if (i == qint8(i)) {
            const qint8 x = qint8(i);
            out.append(char(kInt8));
            out.append(reinterpret_cast<const char*>(&x), 1);
        } else if (i == qint16(i)) {
            const qint16 x = qint16(i);
            out.append(char(kInt16));
            out.append(reinterpret_cast<const char*>(&x), 2);
        } else if (i == qint32(i)) {
            const qint32 x = qint32(i);
            out.append(char(kInt32));
            out.append(reinterpret_cast<const char*>(&x), 4);
        } else {
            out.append(char(kInt64));
            out.append(reinterpret_cast<const char*>(&i), 8);
        }
        break;
    }
    case SQLITE_FLOAT: {
        out.append(char(kReal));
        const double d = sqlite3_value_double(v);
        out.append(reinterpret_cast<const char*>(&d), 8);
        break;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Text is taken from the engine as UTF-8, so its length counts bytes, not characters.
        const bool text = sqlite3_value_type(v) == SQLITE_TEXT;
        const void* p = text ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
        const quint32 n = quint32(sqlite3_value_bytes(v));
        // Lengths under 256 take one byte, e.g. a 10-byte text is kText8, then 10, then its bytes:
        // 12 bytes in all; longer lengths take four bytes.
        if (n < 256) {
            out.append(char(text ? kText8 : kBlob8));
            out.append(char(quint8(n)));
        } else {
            out.append(char(text ? kText : kBlob));
            out.append(reinterpret_cast<const char*>(&n), 4);
        }
        out.append(static_cast<const char*>(p), qsizetype(n));
        break;
    }
    // NULL, and any type not listed above, is one kNull byte with no payload.
    default:
        out.append(char(kNull));
    }
}

// lh_pack(...) packs each argument in order into one blob; the reserve assumes about 9 bytes a
// field, a type byte plus an 8-byte value.
void SqlPack(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    QByteArray out;
    out.reserve(argc * 9);
    for (int i = 0; i < argc; ++i)
        PackValue(out, argv[i]);
    // The buffer is local, so the engine must copy it before the function returns.
    sqlite3_result_blob(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// lh_cat(...): packs carry no header, so joining the blobs of partial packs gives the pack of all
// their fields.
void SqlCat(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    QByteArray out;
    for (int i = 0; i < argc; ++i)
        out.append(static_cast<const char*>(sqlite3_value_blob(argv[i])), sqlite3_value_bytes(argv[i]));
    sqlite3_result_blob(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// Walks a pack; F(type, pointer, length) per field with type kNull, kInt64 (8 bytes, widened),
// kReal, kText or kBlob; false when the pack is damaged.
template <class F> bool ForEachField(const QByteArray& pack, F f)
{
    // Fields are walked one by one, and each length is checked against what remains before it is
    // read, so a short or cut pack returns false rather than reading past its end.
    const char* p = pack.constData();
    const char* end = p + pack.size();
    while (p < end) {
        const unsigned char type = static_cast<unsigned char>(*p++);
        switch (type) {
        case kNull:
            f(kNull, p, 0);
            break;
        case kInt8:
        case kInt16:
        case kInt32:
        case kInt64: {
            const int n = type == kInt8 ? 1 : type == kInt16 ? 2 : type == kInt32 ? 4 : 8;
            if (end - p < n)
                return false;
            qint64 i = 0;
            if (n == 1)
                i = qint8(*p);
            else if (n == 2) {
                qint16 x;
                std::memcpy(&x, p, 2);
                i = x;
            } else if (n == 4) {
                qint32 x;
                std::memcpy(&x, p, 4);
                i = x;
            } else {
                std::memcpy(&i, p, 8);
            }
            // Every integer width reaches the callback as a full 8-byte kInt64, so callers handle
            // only one integer type.
            f(kInt64, reinterpret_cast<const char*>(&i), 8);
            p += n;
            break;
        }
        case kReal:
            if (end - p < 8)
                return false;
            f(kReal, p, 8);
            p += 8;
            break;
        case kText:
        case kBlob:
        case kText8:
        case kBlob8: {
            quint32 n = 0;
            const int lengthBytes = type == kText8 || type == kBlob8 ? 1 : 4;
            if (end - p < lengthBytes)
                return false;
            if (lengthBytes == 1)
                n = quint8(*p);
            else
                std::memcpy(&n, p, 4);
            p += lengthBytes;
            if (quint64(end - p) < n)
                return false;
            // The short and long forms reach the callback alike, as kText or kBlob.
            f(type == kText || type == kText8 ? kText : kBlob, p, int(n));
            p += n;
            break;
        }
        // The fields before a bad type byte have already gone to F.
        default:
            return false;
        }
    }
    return true;
}

// One QVariant per field, in order: qint64, double, QString, QByteArray, or an invalid QVariant
// for NULL. The fields read before any damage are kept.
std::vector<QVariant> Unpack(const QByteArray& pack)
{
    std::vector<QVariant> values;
    ForEachField(pack, [&](unsigned char type, const char* p, int n) {
        switch (type) {
        case kInt64: {
            qint64 i;
            std::memcpy(&i, p, 8);
            values.emplace_back(i);
            break;
        }
        case kReal: {
            double d;
            std::memcpy(&d, p, 8);
            values.emplace_back(d);
            break;
        }
        case kText:
            values.emplace_back(QString::fromUtf8(p, n));
            break;
        case kBlob:
            values.emplace_back(QByteArray(p, n));
            break;
        default:
            values.emplace_back();
        }
    });
    return values;
}

// Binds the fields of a pack from parameter FIRST on; the number bound.
int BindPack(sqlite3_stmt* st, int first, const QByteArray& pack)
{
    // Text and blobs are bound without a copy and point into the pack, so the pack must outlive
    // the statement's next step.
    int k = first;
    ForEachField(pack, [&](unsigned char type, const char* p, int n) {
        switch (type) {
        case kInt64: {
            sqlite3_int64 i;
            std::memcpy(&i, p, 8);
            sqlite3_bind_int64(st, k, i);
            break;
        }
        case kReal: {
            double d;
            std::memcpy(&d, p, 8);
            sqlite3_bind_double(st, k, d);
            break;
        }
        case kText:
            sqlite3_bind_text(st, k, p, n, SQLITE_STATIC);
            break;
        case kBlob:
            sqlite3_bind_blob(st, k, p, n, SQLITE_STATIC);
            break;
        default:
            sqlite3_bind_null(st, k);
        }
        ++k;
    });
    // The count lets a caller bind parameters after the pack, as the update's WHERE rowid does.
    return k - first;
}

// lh_pack(a, b, ...) in parts of at most kPackArgs arguments.
QString PackExpression(const QString& prefix, const QStringList& columns)
{
    // Each column gets the prefix, e.g. "OLD." gives lh_pack(OLD."A",OLD."B") for a table of two
    // columns.
    QStringList parts;
    for (int i = 0; i < columns.size(); i += kPackArgs) {
        QStringList names;
        for (int j = i; j < std::min<int>(int(columns.size()), i + kPackArgs); ++j)
            names.append(prefix + QuoteId(columns[j]));
        parts.append(QStringLiteral("lh_pack(%1)").arg(names.join(u',')));
    }
    // With no columns the result is lh_pack() with no arguments, whose result is an empty blob.
    if (parts.isEmpty())
        return QStringLiteral("lh_pack()");
    return parts.size() == 1 ? parts.first() : QStringLiteral("lh_cat(%1)").arg(parts.join(u','));
}

QString UserName()
{
    // The account name comes from the password database for the current user id, and from the USER
    // variable when that lookup finds no entry.
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The database a history belongs to: its full path. A copy of the pair at the same path (a
// restored backup) keeps its history; the pair moved elsewhere starts a new one.
QString FileIdentity(const QString& path)
{
    // The canonical path follows symbolic links, so two links to one file share a history; it is
    // empty when the file does not exist.
    return QFileInfo(path).canonicalFilePath();
}

void Run(Connection& db, const QString& sql, const QVariantList& values = {})
{
    Statement st(db, sql);
    for (int i = 0; i < values.size(); ++i)
        st.Bind(i + 1, values[i]);
    st.Run();
}

// Returns the first column of the first row as an integer. It returns 0 when there is no row, and
// also for NULL, which the engine reads as 0; Prune's min(id) on an empty table relies on this.
qint64 Scalar(Connection& db, const QString& sql, const QVariantList& values = {})
{
    Statement st(db, sql);
    for (int i = 0; i < values.size(); ++i)
        st.Bind(i + 1, values[i]);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_DONE)
        db.Fail();
    return 0;
}
// PRAGMA main.journal_mode, set to MODE first when given; empty when the engine refuses.
QString MainJournalMode(Connection& db, const char* mode = nullptr)
{
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QByteArray("PRAGMA main.journal_mode") + (mode ? QByteArray("=") + mode : QByteArray());
    QString out;
    if (sqlite3_prepare_v2(db.Handle(), sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).toLower();
    sqlite3_finalize(st);
    return out;
}

// The first and last seq of an entry's changes, read from the index alone.
std::pair<qint64, qint64> SeqRange(Connection& db, qint64 entry)
{
    // The min and max of seq for one entry are answered from the (entry, op) index without reading
    // the changes.
    Statement st(db, QStringLiteral("SELECT min(seq), max(seq) FROM hist.lh_changes WHERE entry=?"));
    st.Bind(1, entry);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        db.Fail();
    // With no changes the range is {1, 0}, in which BETWEEN matches nothing.
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
        return {1, 0};
    return {sqlite3_column_int64(st.get(), 0), sqlite3_column_int64(st.get(), 1)};
}
} // namespace

// The rowid alone, or followed by the label in parentheses when there is one.
QString HistoryConflict::Text() const
{
    return label.isEmpty() ? QStringLiteral("%1 rowid %2").arg(table).arg(rowid)
                           : QStringLiteral("%1 rowid %2 (%3)").arg(table).arg(rowid).arg(label);
}

// The SQL functions reach State through the user-data pointer given when they are registered, so
// it must stay at one address while attached; the unique_ptr keeps it in place for the history's
// life.
struct ChangeHistory::State {
    // What a table's whole-table delete needs: its delete trigger, made again after it.
    struct TableTriggers {
        QString table, deleteName, deleteSql, entrySql;
        // The lh_layouts id of the columns the triggers were made for.
        qint64 layout = 0;
        QStringList columns;
    };
    QHash<QString, TableTriggers> tables; // by the table's name in lower case
    bool attached = false;
    // Set while Apply replays entries, so lh_on() turns the triggers off and the replay itself is
    // not recorded.
    bool suspended = false;
    bool walRestored = false; // the game file was in WAL mode before Attach
    // The depth of open actions. While it is above 0 the token outlives transaction ends, so
    // several transactions make one entry.
    int actionDepth = 0;
    // The current entry's token, or 0 for none. The first change written under a token inserts the
    // entry row, and later changes look that row up.
    qint64 token = 0;
    // Copied into each new entry row by lh_meta(0) to lh_meta(3); user and host are read once, at
    // construction.
    QByteArray caption, user, host, program;

    qint64 Token()
    {
        // A random positive number: the shift clears the top bit, and 0, which means no token, is
        // drawn again.
        while (token == 0)
            token = qint64(QRandomGenerator::global()->generate64() >> 1);
        return token;
    }
    void EndTransaction()
    {
        // Outside an action each transaction ends its entry, and the next change draws a new
        // token.
        if (actionDepth == 0)
            token = 0;
    }
};

namespace {
void SqlOn(sqlite3_context* ctx, int, sqlite3_value**)
{
    auto* s = static_cast<ChangeHistory::State*>(sqlite3_user_data(ctx));
    // Every trigger's WHEN uses this: changes are recorded only while attached and not replaying.
    sqlite3_result_int(ctx, s->attached && !s->suspended);
}
void SqlToken(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, static_cast<ChangeHistory::State*>(sqlite3_user_data(ctx))->Token());
}
void SqlMeta(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    auto* s = static_cast<ChangeHistory::State*>(sqlite3_user_data(ctx));
    // Index 0 is the caption, 1 the user, 2 the host and 3 the program; any other index gives
    // NULL.
    const QByteArray* v[] = {&s->caption, &s->user, &s->host, &s->program};
    const int i = sqlite3_value_int(argv[0]);
    if (i < 0 || i > 3)
        return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, v[i]->constData(), int(v[i]->size()), SQLITE_TRANSIENT);
}
} // namespace

ChangeHistory::ChangeHistory() : m_state(std::make_unique<State>())
{
    // Entries made outside any action carry this caption.
    m_state->caption = QByteArray("修改");
    m_state->user = UserName().toUtf8();
    m_state->host = QSysInfo::machineHostName().toUtf8();
}

ChangeHistory::~ChangeHistory()
{
    Detach();
}

QString ChangeHistory::HistoryPath(const QString& databasePath)
{
    // E.g. the history of "game.db" is "game.db.history" beside it.
    return databasePath + QStringLiteral(".history");
}

bool ChangeHistory::Recording() const
{
    return m_db && m_state->attached;
}

void ChangeHistory::SetCaption(const QString& caption)
{
    m_state->caption = caption.toUtf8();
}

ChangeHistory::Action::Action(ChangeHistory* history, const QString& caption) : m_history(history)
{
    if (!m_history)
        return;
    // Only the outermost action names the entry; nested actions add to it under the same token.
    if (m_history->m_state->actionDepth++ == 0)
        m_history->SetCaption(caption);
}

ChangeHistory::Action::~Action()
{
    if (!m_history)
        return;
    State& s = *m_history->m_state;
    // When the outermost action ends, the caption goes back to the default and the counts are
    // sealed. The token is dropped unless a transaction is still open; in that case EndTransaction
    // drops it when the transaction ends. Then the file is pruned.
    if (--s.actionDepth == 0) {
        s.caption = QByteArray("修改");
        try {
            m_history->Seal();
            if (!m_history->m_db || sqlite3_get_autocommit(m_history->m_db->Handle()))
                s.token = 0;
            m_history->Prune();
        } catch (const TextError&) {
            // A history that cannot be trimmed now is trimmed after the next action.
        }
    }
}

// The counts of the entry an action wrote, once it is whole.
void ChangeHistory::Seal()
{
    // Counts are written only outside a transaction, when no more changes can join the entry, and
    // only when there is a token to find the entry by.
    if (!Recording() || m_state->token == 0 || !sqlite3_get_autocommit(m_db->Handle()))
        return;
    // Nothing written, nothing to count: the update would wake a backup guard for nothing.
    if (Scalar(*m_db, QStringLiteral("SELECT count(*) FROM hist.lh_entries WHERE token=?"), {m_state->token}) == 0)
        return;
    // Each count is the number of the entry's changes with that op.
    Run(*m_db,
        QStringLiteral("UPDATE hist.lh_entries SET"
                       " inserted=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='I'),"
                       " changed=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='U'),"
                       " deleted=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='D')"
                       " WHERE token=?"),
        {m_state->token});
}

void ChangeHistory::HoldEntry(const QString& caption)
{
    // Raises the depth as an Action's start does, so the token outlives transaction ends. Unlike
    // an Action it always replaces the caption; Detach sets the depth back to 0.
    ++m_state->actionDepth;
    SetCaption(caption);
}

void ChangeHistory::CreateSchema()
{
    Connection& db = *m_db;
    // The history uses a rollback journal, as the game file does: only then does one commit cover
    // both files together.
    db.Exec(QStringLiteral("PRAGMA hist.journal_mode=DELETE"));
    // One commit: a kill between the tables and the format row would leave a file that the
    // next open takes for another program's and moves aside.
    Transaction tx(db);
    // Each action has one entry row, found by its unique token. Each change row points to its
    // entry and to a layout, the column list its packs follow, so old packs stay readable after a
    // table gains columns.
    db.Exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS hist.lh_meta (key TEXT PRIMARY KEY, value);"
        "CREATE TABLE IF NOT EXISTS hist.lh_entries (id INTEGER PRIMARY KEY, token INTEGER UNIQUE, caption TEXT, at TEXT,"
        " tbl TEXT, user TEXT, host TEXT, program TEXT, state TEXT NOT NULL DEFAULT 'done',"
        " inserted INTEGER, changed INTEGER, deleted INTEGER);"
        "CREATE INDEX IF NOT EXISTS hist.lh_entries_state ON lh_entries(state);"
        "CREATE TABLE IF NOT EXISTS hist.lh_layouts (id INTEGER PRIMARY KEY, tbl TEXT NOT NULL, columns TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS hist.lh_changes (seq INTEGER PRIMARY KEY, entry INTEGER NOT NULL, layout INTEGER NOT NULL,"
        " op TEXT NOT NULL, rid INTEGER, rid2 INTEGER, old BLOB, new BLOB);"
        "CREATE INDEX IF NOT EXISTS hist.lh_changes_entry ON lh_changes(entry, op);"));
    // INSERT OR IGNORE keeps what an existing file already holds, including a limit set earlier.
    Run(db, QStringLiteral("INSERT OR IGNORE INTO hist.lh_meta VALUES ('format', ?)"), {QString::fromLatin1(kFormat)});
    Run(db, QStringLiteral("INSERT OR IGNORE INTO hist.lh_meta VALUES ('database', ?)"), {FileIdentity(db.Path())});
    Run(db, QStringLiteral("INSERT OR IGNORE INTO hist.lh_meta VALUES ('database_path', ?)"),
        {QFileInfo(db.Path()).absoluteFilePath()});
    Run(db, QStringLiteral("INSERT OR IGNORE INTO hist.lh_meta VALUES ('limit', ?)"), {kDefaultLimit});
    tx.Commit();
}

// True when the attached file is a history of this database that the engine reads whole.
bool ChangeHistory::Check(QString& why)
{
    Connection& db = *m_db;
    try {
        const qint64 tables = Scalar(db, QStringLiteral("SELECT count(*) FROM hist.sqlite_master"));
        if (tables == 0)
            return true; // new or empty: made below
        // quick_check(1) stops at the first problem and answers "ok" when there is none.
        Statement quick(db, QStringLiteral("PRAGMA hist.quick_check(1)"));
        if (sqlite3_step(quick.get()) != SQLITE_ROW || quick.Value(0).toString() != QLatin1String("ok")) {
            why = QStringLiteral("damaged");
            return false;
        }
        if (Scalar(db, QStringLiteral("SELECT count(*) FROM hist.sqlite_master WHERE name='lh_meta'")) == 0) {
            why = QStringLiteral("not a history file");
            return false;
        }
        Statement meta(db, QStringLiteral("SELECT key, value FROM hist.lh_meta"));
        QHash<QString, QString> values;
        while (sqlite3_step(meta.get()) == SQLITE_ROW)
            values.insert(meta.Value(0).toString(), meta.Value(1).toString());
        if (values.value(QStringLiteral("format")) != QLatin1String(kFormat)) {
            why = QStringLiteral("not a history file of this version");
            return false;
        }
        // A history copied beside another database fails here, and Attach then moves it aside.
        if (values.value(QStringLiteral("database")) != FileIdentity(db.Path())) {
            why = QStringLiteral("the history of another database (%1)")
                      .arg(values.value(QStringLiteral("database_path")));
            return false;
        }
        return true;
    } catch (const TextError& e) {
        // An error while reading the file is a reason like any other, and Attach moves the file
        // aside.
        why = e.Message();
        return false;
    }
}

QString ChangeHistory::Attach(Connection& db, const QString& program)
{
    // Any earlier attachment goes first, together with its triggers.
    Detach();
    m_db = &db;
    // The program name recorded in each entry; the application's own name when none is given.
    m_state->program = (program.isEmpty() ? QCoreApplication::applicationName() : program).toUtf8();
    const QString path = HistoryPath(db.Path());
    QString said;
    auto attach = [&]() {
        // The game connection opens without creating files; an empty file is an empty database.
        // It holds the rows' old values: no more readable than the file itself.
        QString why;
        if (!QFileInfo::exists(path) && !FileBackup::CreateLike(path, db.Path(), why))
            throw DbError(why);
        Statement st(db, QStringLiteral("ATTACH DATABASE ? AS hist"));
        st.Bind(1, SqliteUri(path));
        st.Run();
    };
    // A change and its entry are one commit only under a rollback journal: in WAL mode each
    // file commits on its own, and a kill between the two leaves a change without its entry.
    // The file goes back to WAL at Detach; while another program has it open it stays WAL.
    QString walWarning;
    if (MainJournalMode(db) == QLatin1String("wal")) {
        // A program that keeps the file open keeps it WAL: the open does not wait long for it.
        sqlite3_busy_timeout(db.Handle(), 250);
        const bool switched = MainJournalMode(db, "DELETE") == QLatin1String("delete");
        sqlite3_busy_timeout(db.Handle(), 5000); // as the connection opened
        if (switched) {
            m_state->walRestored = true;
            db.SetJournalModeOnClose("WAL"); // also when the file closes before the history lets go
        } else
            walWarning =
                QStringLiteral("%1 使用 WAL 日志模式且正被其他程序打开：修改和它的历史记录不能保证一起写入，"
                               "程序在写入时被强行结束时，这次修改可能没有历史记录（撤销会在这些行停下并列出它们）。")
                    .arg(db.Path());
    }
    QString why;
    bool good = false;
    try {
        attach();
        good = Check(why);
    } catch (const TextError& e) {
        why = e.Message();
    }
    // A history that cannot be used is detached and renamed with the current date and time
    // appended. Then a new, empty history is attached in its place.
    if (!good) {
        sqlite3_exec(db.Handle(), "DETACH DATABASE hist", nullptr, nullptr, nullptr);
        const QString aside =
            path + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // When the file cannot be renamed, nothing is recorded this session: the journal mode is
        // restored and m_db is cleared, so Recording() is false.
        if (QFile::exists(path) && !QFile::rename(path, aside)) {
            RestoreJournal();
            m_db = nullptr;
            return QStringLiteral("修改历史 %1 不能使用 (%2)，也不能移到一旁；本次不记录修改。").arg(path, why);
        }
        // The journal moves with the file, so it is not taken for the new file's journal.
        if (QFile::exists(path + QStringLiteral("-journal")))
            QFile::rename(path + QStringLiteral("-journal"), aside + QStringLiteral("-journal"));
        said = QStringLiteral("修改历史 %1 不能使用 (%2)：已移到 %3，新的修改历史从现在开始。").arg(path, why, aside);
        try {
            attach();
        } catch (const TextError& e) {
            RestoreJournal();
            m_db = nullptr;
            return QStringLiteral("不能写修改历史 %1 (%2)；本次不记录修改。").arg(path, e.Message());
        }
    }
    try {
        CreateSchema();
        sqlite3* h = db.Handle();
        // lh_pack and lh_cat take any number of arguments and depend on them alone. The other
        // three read State through their user data, so they are not marked deterministic.
        sqlite3_create_function(h, "lh_pack", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlPack, nullptr,
                                nullptr);
        sqlite3_create_function(h, "lh_cat", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlCat, nullptr, nullptr);
        sqlite3_create_function(h, "lh_on", 0, SQLITE_UTF8, m_state.get(), SqlOn, nullptr, nullptr);
        sqlite3_create_function(h, "lh_token", 0, SQLITE_UTF8, m_state.get(), SqlToken, nullptr, nullptr);
        sqlite3_create_function(h, "lh_meta", 1, SQLITE_UTF8, m_state.get(), SqlMeta, nullptr, nullptr);
        // The end of each transaction lets State drop the token when no action holds it.
        db.SetTransactionEnd([state = m_state.get()] { state->EndTransaction(); });
        InstallTriggers();
        // attached is set only after everything is in place; Prune needs it set, because
        // Recording() checks it.
        m_state->attached = true;
        Prune();
    } catch (const TextError& e) {
        // Detach drops whichever triggers were already made and restores the journal mode.
        Detach();
        return QStringLiteral("不能写修改历史 %1 (%2)；本次不记录修改。").arg(path, e.Message());
    }
    // When the file was moved aside and WAL could not be left, both messages are returned
    // together.
    if (!walWarning.isEmpty())
        said = said.isEmpty() ? walWarning : said + u'\n' + walWarning;
    return said;
}

void ChangeHistory::Detach()
{
    if (!m_db)
        return;
    // An action still open at detach gets its counts written while the connection can still be
    // used.
    if (m_state->actionDepth > 0 && m_db->IsOpen()) {
        try {
            Seal();
        } catch (const TextError&) {
            // Counted when the history is next listed.
        }
    }
    // Cleared first, so lh_on() is false for any statement that runs before the triggers are gone.
    m_state->attached = false;
    m_state->tables.clear();
    m_state->actionDepth = 0;
    m_state->token = 0;
    // A closed connection has already lost its temporary triggers and its attachment, so only the
    // pointer is cleared.
    if (m_db->IsOpen()) {
        sqlite3* h = m_db->Handle();
        // Selects every temporary trigger named lh_, both the per-table ones and lh_drop_redo; all
        // the names are gathered before any trigger is dropped.
        Statement names(
            *m_db, QStringLiteral(
                       "SELECT name FROM temp.sqlite_master WHERE type='trigger' AND name LIKE 'lh\\_%' ESCAPE '\\'"));
        QStringList triggers;
        while (sqlite3_step(names.get()) == SQLITE_ROW)
            triggers.append(names.Value(0).toString());
        for (const QString& t : triggers)
            sqlite3_exec(h, ("DROP TRIGGER temp." + QuoteId(t)).toUtf8().constData(), nullptr, nullptr, nullptr);
        // The end hook is removed before the detach, because it points at this State.
        m_db->SetTransactionEnd(nullptr);
        sqlite3_exec(h, "DETACH DATABASE hist", nullptr, nullptr, nullptr);
        RestoreJournal();
    }
    m_db = nullptr;
}

// While a statement of the caller still reads (the editor's grid) the mode cannot change:
// then the connection sets it when it closes. Best effort: another program in a
// transaction keeps it as it is.
void ChangeHistory::RestoreJournal()
{
    if (m_state->walRestored && m_db && m_db->IsOpen())
        MainJournalMode(*m_db, "WAL");
    m_state->walRestored = false;
}

// Creates three AFTER triggers for each rowid table of main, and saves what DeleteAll needs for
// that table. Each trigger writes the entry row when it is missing and then one change row. A last
// trigger marks undone entries dropped whenever a new entry row is inserted.
void ChangeHistory::InstallTriggers()
{
    Connection& db = *m_db;
    QStringList tables;
    {
        Statement st(db, QStringLiteral("SELECT name, sql FROM main.sqlite_master WHERE type='table'"
                                        " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const QString sql = st.Value(1).toString();
            if (sql.contains(QLatin1String("WITHOUT ROWID"), Qt::CaseInsensitive) ||
                sql.startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive))
                continue; // no rowid to keep
            tables.append(st.Value(0).toString());
        }
    }
    // A trigger writes to its tables by bare name, which a table of the game file would take.
    for (const QString& table : tables)
        if (table.startsWith(QLatin1String("lh_"), Qt::CaseInsensitive))
            throw DbError(QStringLiteral("the database has a table named %1").arg(table));
    int n = 0;
    for (const QString& table : tables) {
        // Columns are stored as a compact JSON array such as ["Idx","Name"]. A table whose columns
        // match an earlier layout reuses that layout's id, and a changed table gets a new one.
        const QStringList columns = db.FieldNames(table);
        const QString json =
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(columns)).toJson(QJsonDocument::Compact));
        qint64 layout =
            Scalar(db, QStringLiteral("SELECT id FROM hist.lh_layouts WHERE tbl=? AND columns=?"), {table, json});
        // Scalar's 0 here stands for no matching layout.
        if (layout == 0) {
            Run(db, QStringLiteral("INSERT INTO hist.lh_layouts (tbl, columns) VALUES (?, ?)"), {table, json});
            layout = sqlite3_last_insert_rowid(db.Handle());
        }
        // The entry's row comes with the first change; later rows only look it up.
        const QString entry = QStringLiteral("INSERT INTO lh_entries (token, caption, at, tbl, user, host, program)"
                                             " SELECT lh_token(), lh_meta(0), strftime('%Y-%m-%dT%H:%M:%SZ','now'), %1,"
                                             " lh_meta(1), lh_meta(2), lh_meta(3)"
                                             " WHERE NOT EXISTS (SELECT 1 FROM lh_entries WHERE token=lh_token());")
                                  .arg(QuoteLiteral(table));
        // %1 is the layout, %2 the op, %3 and %4 the rowid before and after, and %5 and %6 the old
        // and new packs; the entry is found by the current token.
        const QString change =
            QStringLiteral("INSERT INTO lh_changes (entry, layout, op, rid, rid2, old, new) VALUES"
                           " ((SELECT id FROM lh_entries WHERE token=lh_token()), %1, '%2', %3, %4, %5, %6);");
        const QString on = QStringLiteral("main.") + QuoteId(table);
        const QString oldPack = PackExpression(QStringLiteral("OLD."), columns);
        const QString newPack = PackExpression(QStringLiteral("NEW."), columns);
        // For each event: the rowid before (rid), the rowid after (rid2) and the packs. An insert
        // has no old pack and a delete no new one; an update can change the rowid.
        struct {
            const char* event;
            char op;
            QString rid, rid2, oldV, newV;
        } kinds[] = {
            {"INSERT", 'I', "NEW.rowid", "NEW.rowid", "NULL", newPack},
            {"UPDATE", 'U', "OLD.rowid", "NEW.rowid", oldPack, newPack},
            {"DELETE", 'D', "OLD.rowid", "OLD.rowid", oldPack, "NULL"},
        };
        // Saved under the lower-case name, so DeleteAll finds it however the caller spells the
        // table.
        State::TableTriggers& saved = m_state->tables[table.toLower()];
        saved.table = table;
        saved.layout = layout;
        saved.columns = columns;
        saved.entrySql = entry;
        for (const auto& k : kinds) {
            // An update that writes the values a row already has (an editor storing what it
            // loaded) is no change: it must not drop what could be redone.
            const QString when =
                k.op == 'U'
                    ? QStringLiteral("lh_on() AND (OLD.rowid IS NOT NEW.rowid OR %1 IS NOT %2)").arg(oldPack, newPack)
                    : QStringLiteral("lh_on()");
            // Names run lh_I_1, lh_U_2, lh_D_3, lh_I_4 and on across all tables, so each name is
            // unique among the temporary triggers.
            const QString name = QStringLiteral("lh_%1_%2").arg(k.op).arg(++n);
            // The body runs the entry insert before the change insert, so the change's subquery
            // finds the entry's id; the WHEN condition fills %6, after the body's arguments.
            const QString sql =
                QStringLiteral("CREATE TEMP TRIGGER %1 AFTER %2 ON %3 WHEN %6 BEGIN %4 %5 END")
                    .arg(QuoteId(name), QLatin1String(k.event), on, entry,
                         change.arg(layout).arg(QChar::fromLatin1(k.op)).arg(k.rid, k.rid2, k.oldV, k.newV), when);
            db.Exec(sql);
            if (k.op == 'D') {
                saved.deleteName = name;
                saved.deleteSql = sql;
            }
        }
    }
    // A new change after an undo: what could have been redone is dropped.
    db.Exec(QStringLiteral("CREATE TEMP TRIGGER lh_drop_redo AFTER INSERT ON hist.lh_entries BEGIN"
                           " UPDATE lh_entries SET state='dropped' WHERE state='undone'; END"));
}

// Empties a table in one statement. For a recorded table, every row first goes into the current
// token's entry as a 'D' change.
void ChangeHistory::DeleteAll(const QString& table)
{
    Connection& db = *m_db;
    const QString target = QStringLiteral("main.") + QuoteId(table);
    // Tables without triggers, deletes during a replay and deletes with no history attached all
    // run without recording.
    const auto it =
        Recording() && !m_state->suspended ? m_state->tables.constFind(table.toLower()) : m_state->tables.constEnd();
    if (it == m_state->tables.constEnd()) {
        db.Exec(QStringLiteral("DELETE FROM %1").arg(target));
        return;
    }
    // A delete trigger makes the engine visit every row; without it the table is emptied
    // page by page. The rows go into the history first, in the same transaction.
    const State::TableTriggers& t = *it;
    Transaction tx(db);
    db.Exec(QStringLiteral("DROP TRIGGER temp.%1").arg(QuoteId(t.deleteName)));
    Statement remove(db, QStringLiteral("DELETE FROM %1").arg(target)); // a backup due is made here, before any write
    // An empty table writes no entry and no changes.
    if (Scalar(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(target)) != 0) {
        db.Exec(t.entrySql);
        // One INSERT ... SELECT copies every row, in rowid order, as a 'D' change with the table's
        // saved layout, under the entry made just before.
        db.Exec(QStringLiteral(
                    "INSERT INTO hist.lh_changes (entry, layout, op, rid, rid2, old, new)"
                    " SELECT (SELECT id FROM hist.lh_entries WHERE token=lh_token()), %1, 'D', rowid, rowid, %2, NULL"
                    " FROM %3 ORDER BY rowid")
                    .arg(t.layout)
                    .arg(PackExpression(QString(), t.columns), target));
    }
    remove.Run();
    // The saved CREATE text puts the same trigger back under its old name.
    db.Exec(t.deleteSql);
    tx.Commit();
}

// Returns at most LIMIT entries, newest first.
std::vector<HistoryEntry> ChangeHistory::Entries(int limit)
{
    std::vector<HistoryEntry> out;
    if (!Recording())
        return out;
    Connection& db = *m_db;
    // Counts are worked out once for entries no transaction is still adding to.
    if (sqlite3_get_autocommit(db.Handle())) {
        try {
            // Only entries still without counts are filled, and the open action's entry is left
            // out by its token. With no action the parameter is NULL, and token IS NOT NULL leaves
            // out no entry that has a token.
            Run(db,
                QStringLiteral(
                    "UPDATE hist.lh_entries SET"
                    " inserted=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='I'),"
                    " changed=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='U'),"
                    " deleted=(SELECT count(*) FROM hist.lh_changes c WHERE c.entry=lh_entries.id AND c.op='D')"
                    " WHERE inserted IS NULL AND token IS NOT ?"),
                {m_state->actionDepth > 0 ? QVariant(m_state->token) : QVariant()});
        } catch (const TextError&) {
            // Busy: the counts are worked out next time.
        }
    }
    Statement st(db,
                 QStringLiteral("SELECT id, caption, at, tbl, user, host, program, state, inserted, changed, deleted"
                                " FROM hist.lh_entries ORDER BY id DESC LIMIT ?"));
    st.Bind(1, qint64(limit));
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        HistoryEntry e;
        e.id = st.Value(0).toLongLong();
        e.caption = st.Value(1).toString();
        e.at = st.Value(2).toString();
        e.table = st.Value(3).toString();
        e.user = st.Value(4).toString();
        e.host = st.Value(5).toString();
        e.program = st.Value(6).toString();
        e.state = st.Value(7).toString();
        e.inserted = st.Value(8).toLongLong();
        e.changed = st.Value(9).toLongLong();
        e.deleted = st.Value(10).toLongLong();
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE)
        db.Fail();
    return out;
}

// Returns the entry's changes in seq order, at most LIMIT, each with its table, the column names
// of its layout and its values unpacked.
std::vector<HistoryRowChange> ChangeHistory::Changes(qint64 entry, int limit)
{
    std::vector<HistoryRowChange> out;
    if (!Recording())
        return out;
    const auto [first, last] = SeqRange(*m_db, entry);
    // The seq range bounds the scan by the primary key, and entry=? drops rows of other entries
    // that fall inside that range.
    Statement st(*m_db, QStringLiteral("SELECT l.tbl, l.columns, c.op, c.rid2, c.old, c.new FROM hist.lh_changes c"
                                       " JOIN hist.lh_layouts l ON l.id=c.layout WHERE c.seq BETWEEN ? AND ?"
                                       " AND c.entry=? ORDER BY c.seq LIMIT ?"));
    st.Bind(1, first);
    st.Bind(2, last);
    st.Bind(3, entry);
    st.Bind(4, qint64(limit));
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        HistoryRowChange c;
        c.table = st.Value(0).toString();
        for (const QJsonValue& v : QJsonDocument::fromJson(st.Value(1).toString().toUtf8()).array())
            c.columns.append(v.toString());
        // 'I', 'U' or 'D', as the trigger wrote it.
        c.op = st.Value(2).toString().toLatin1().at(0);
        // rid2 is the rowid after the change; for a delete it is the same as the rowid before.
        c.rowid = st.Value(3).toLongLong();
        c.oldValues = Unpack(st.Value(4).toByteArray());
        c.newValues = Unpack(st.Value(5).toByteArray());
        out.push_back(std::move(c));
    }
    return out;
}

bool ChangeHistory::CanUndo()
{
    return Recording() && Scalar(*m_db, QStringLiteral("SELECT count(*) FROM hist.lh_entries WHERE state='done'")) > 0;
}

bool ChangeHistory::CanRedo()
{
    return Recording() &&
           Scalar(*m_db, QStringLiteral("SELECT count(*) FROM hist.lh_entries WHERE state='undone'")) > 0;
}

HistoryOutcome ChangeHistory::Undo(int steps, bool skipConflicts)
{
    std::vector<qint64> ids;
    if (!Recording())
        return {};
    // Takes the newest done entries first, e.g. steps 2 with done ids 5, 7 and 9 undo 9, then 7.
    Statement st(*m_db, QStringLiteral("SELECT id FROM hist.lh_entries WHERE state='done' ORDER BY id DESC LIMIT ?"));
    st.Bind(1, qint64(steps));
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(st.get(), 0));
    return Apply(ids, true, skipConflicts);
}

HistoryOutcome ChangeHistory::UndoTo(qint64 entry, bool skipConflicts)
{
    std::vector<qint64> ids;
    if (!Recording())
        return {};
    // Takes every done entry from ENTRY upward, newest first, ENTRY itself included.
    Statement st(*m_db, QStringLiteral("SELECT id FROM hist.lh_entries WHERE state='done' AND id>=? ORDER BY id DESC"));
    st.Bind(1, entry);
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(st.get(), 0));
    return Apply(ids, true, skipConflicts);
}

HistoryOutcome ChangeHistory::Redo(int steps, bool skipConflicts)
{
    std::vector<qint64> ids;
    if (!Recording())
        return {};
    // Takes the oldest undone entries first, the reverse of the order in which they were undone.
    Statement st(*m_db, QStringLiteral("SELECT id FROM hist.lh_entries WHERE state='undone' ORDER BY id LIMIT ?"));
    st.Bind(1, qint64(steps));
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(st.get(), 0));
    return Apply(ids, false, skipConflicts);
}

namespace {
// The statements that put one table's rows back, for one layout of its columns.
struct TableWriter {
    QString table;
    QStringList columns;
    // Each layout gets four prepared statements: read the row's pack, delete, insert and update,
    // each by rowid.
    std::unique_ptr<Statement> current, remove, insert, update;
};

// A stored row pack from a result column, or a null QByteArray for NULL.
QByteArray PackColumn(sqlite3_stmt* st, int column)
{
    // NULL, not an empty blob, marks a side with no row: no old row for an insert, no new row for
    // a delete.
    if (sqlite3_column_type(st, column) == SQLITE_NULL)
        return QByteArray();
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)), sqlite3_column_bytes(st, column));
}

// Replays the changes of history entries backwards (undo) or forwards (redo) into the
// main database, one writer per column layout, collecting conflicts in the outcome.
class EntryReplay {
public:
    // Holds one writer per layout and the rows skipped after a conflict, across all the entries of
    // one replay.
    EntryReplay(Connection& db, HistoryOutcome& outcome, bool undo) : m_db(db), m_outcome(outcome), m_undo(undo) {}

    // Undo walks an entry's changes from last to first and redo from first to last, so each change
    // meets the row as that change left it or found it.
    void ReplayEntry(qint64 id)
    {
        // The entry's changes lie between its first and last seq: walked by the primary key,
        // so no sort holds them.
        const auto [first, last] = SeqRange(m_db, id);
        Statement changes(m_db, QStringLiteral("SELECT layout, op, rid, rid2, old, new, entry FROM hist.lh_changes"
                                               " WHERE seq BETWEEN ? AND ? ORDER BY seq %1")
                                    .arg(m_undo ? QStringLiteral("DESC") : QStringLiteral("ASC")));
        changes.Bind(1, first);
        changes.Bind(2, last);
        int rc;
        while ((rc = sqlite3_step(changes.get())) == SQLITE_ROW) {
            sqlite3_stmt* c = changes.get();
            if (sqlite3_column_int64(c, 6) != id)
                continue; // another program's entry between this one's changes
            ReplayChange(c);
        }
        if (rc != SQLITE_DONE)
            m_db.Fail();
        // The state flips even when some of the entry's rows were skipped as conflicts. It changes
        // by UPDATE, so the trigger that drops redo entries on a new entry row does not fire.
        Run(m_db, QStringLiteral("UPDATE hist.lh_entries SET state=? WHERE id=?"),
            {m_undo ? QStringLiteral("undone") : QStringLiteral("done"), id});
        ++m_outcome.entries;
    }

private:
    // One row of lh_changes: the row is written only when the table still holds what the
    // history expects there.
    void ReplayChange(sqlite3_stmt* c)
    {
        TableWriter& w = WriterFor(sqlite3_column_int64(c, 0));
        const qint64 rid = sqlite3_column_int64(c, 2), rid2 = sqlite3_column_int64(c, 3);
        const QByteArray oldRow = PackColumn(c, 4);
        const QByteArray newRow = PackColumn(c, 5);
        // Undo goes from the row after the change to the row before it; redo the other way.
        const qint64 fromId = m_undo ? rid2 : rid, toId = m_undo ? rid : rid2;
        // E.g. an update that moved a row from rowid 5 to 8: undo expects the new pack at 8 and
        // puts the old pack back at 5; redo expects the old pack at 5 and writes the new one at 8.
        const QByteArray& expected = m_undo ? newRow : oldRow; // null: no row expected
        const QByteArray& target = m_undo ? oldRow : newRow;   // null: no row afterwards
        // A row that had a conflict is left alone for the rest of the replay, so later changes to
        // it do not build on a state that was not restored.
        if (m_skipped.contains({w.table, fromId}) || m_skipped.contains({w.table, toId}))
            return;
        const QByteArray found = CurrentRow(w, fromId);
        // The row must exist exactly when a pack is expected, and must then match it byte for
        // byte; the read builds its pack the same lh_pack way the triggers did.
        if (found.isNull() != expected.isNull() || found != expected) {
            Conflict(w, fromId, expected, found);
            return;
        }
        // When the rowid changes, the destination must be free, or the insert or update would
        // clash with the row that is there now.
        if (toId != fromId && !target.isNull() && !CurrentRow(w, toId).isNull()) {
            Conflict(w, toId, target, CurrentRow(w, toId));
            return;
        }
        if (expected.isNull()) { // the row comes back
            sqlite3_bind_int64(w.insert->get(), 1, toId);
            BindPack(w.insert->get(), 2, target);
            Step(*w.insert);
        } else if (target.isNull()) { // the row goes
            sqlite3_bind_int64(w.remove->get(), 1, fromId);
            Step(*w.remove);
        } else {
            sqlite3_bind_int64(w.update->get(), 1, toId);
            const int n = BindPack(w.update->get(), 2, target);
            // The update's parameters are the new rowid, then the columns, then the old rowid in
            // its WHERE: with two columns, the old rowid is parameter 4.
            sqlite3_bind_int64(w.update->get(), 2 + n, fromId);
            Step(*w.update);
        }
        // The outcome names each touched table once and points at the last row written.
        if (!m_outcome.tables.contains(w.table))
            m_outcome.tables.append(w.table);
        m_outcome.lastTable = w.table;
        m_outcome.lastRowid = toId;
    }

    TableWriter& WriterFor(qint64 layout)
    {
        auto it = m_writers.find(layout);
        if (it != m_writers.end())
            return it->second;
        // A writer is made once per layout and reused by every later change with that layout in
        // this replay.
        return m_writers.emplace(layout, OpenWriter(layout)).first->second;
    }

    // Refuses a layout whose columns the table no longer has: its rows cannot go back.
    TableWriter OpenWriter(qint64 layout)
    {
        TableWriter w;
        Statement st(m_db, QStringLiteral("SELECT tbl, columns FROM hist.lh_layouts WHERE id=?"));
        st.Bind(1, layout);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            throw DbError(QStringLiteral("the history names a column layout it does not hold"));
        w.table = st.Value(0).toString();
        for (const QJsonValue& v : QJsonDocument::fromJson(st.Value(1).toString().toUtf8()).array())
            w.columns.append(v.toString());
        const QStringList now = m_db.FieldNames(w.table);
        // A match without regard to case is enough. A column added since the layout was stored
        // does not block it; the insert leaves such a column to its default.
        for (const QString& c : w.columns)
            if (!now.contains(c, Qt::CaseInsensitive))
                throw DbError(
                    QStringLiteral("%1 has no column %2 any more: its history cannot be applied").arg(w.table, c));
        const QString t = QStringLiteral("main.") + QuoteId(w.table);
        QStringList names, marks, sets;
        for (const QString& c : w.columns) {
            names.append(QuoteId(c));
            marks.append(QStringLiteral("?"));
            sets.append(QuoteId(c) + QStringLiteral("=?"));
        }
        // The current row's pack is built by the same expression the triggers use, so a stored
        // pack and a current one compare as bytes.
        w.current = std::make_unique<Statement>(
            m_db, QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?").arg(PackExpression(QString(), w.columns), t));
        w.remove = std::make_unique<Statement>(m_db, QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(t));
        // E.g. columns A and B give INSERT INTO main."T" (rowid,"A","B") VALUES (?,?,?), with the
        // rowid bound first.
        w.insert = std::make_unique<Statement>(
            m_db, QStringLiteral("INSERT INTO %1 (rowid%2%3) VALUES (?%2%4)")
                      .arg(t, names.isEmpty() ? QString() : QStringLiteral(","), names.join(u','), marks.join(u',')));
        w.update = std::make_unique<Statement>(
            m_db, QStringLiteral("UPDATE %1 SET rowid=?%2%3 WHERE rowid=?")
                      .arg(t, sets.isEmpty() ? QString() : QStringLiteral(","), sets.join(u',')));
        return w;
    }

    // The row's current pack, or a null QByteArray when there is no such row.
    QByteArray CurrentRow(TableWriter& w, qint64 rowid)
    {
        sqlite3_stmt* st = w.current->get();
        // Reset first, because this one statement reads every row of the replay.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, rowid);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        if (rc != SQLITE_DONE)
            m_db.Fail();
        return QByteArray();
    }

    void Step(Statement& s)
    {
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            m_db.Fail();
        // Reset and cleared after each run, so the statement is ready for the next change's
        // bindings.
        sqlite3_reset(s.get());
        sqlite3_clear_bindings(s.get());
    }

    // The row is skipped from here on; the first thousand conflicts are reported.
    void Conflict(TableWriter& w, qint64 rowid, const QByteArray& expected, const QByteArray& found)
    {
        // Every conflict is remembered for skipping, even past the thousandth.
        m_skipped.insert({w.table, rowid});
        if (m_outcome.conflicts.size() >= 1000)
            return;
        // Named by the fields of the row as it is now, or as the history has it.
        const std::vector<QVariant> values = Unpack(found.isNull() ? expected : found);
        QStringList label;
        for (int i = 0; i < std::min<int>(2, int(values.size())) && i < w.columns.size(); ++i)
            label.append(w.columns[i] + u'=' + values[size_t(i)].toString());
        m_outcome.conflicts.push_back({w.table, rowid, label.join(QStringLiteral(", "))});
    }

    Connection& m_db;
    HistoryOutcome& m_outcome;
    const bool m_undo;
    std::map<qint64, TableWriter> m_writers;
    QSet<QPair<QString, qint64>> m_skipped;
};
} // namespace

// Replays the given entries in order, inside one transaction, with recording suspended. Conflicts
// roll everything back, unless skipConflicts is set; then their rows are left out and the rest
// commits.
HistoryOutcome ChangeHistory::Apply(std::vector<qint64> ids, bool undo, bool skipConflicts)
{
    HistoryOutcome outcome;
    if (ids.empty())
        return outcome;
    // Recording stays suspended for the whole replay, and the flag is cleared again on every way
    // out, an exception included.
    struct Suspend {
        State& s;
        explicit Suspend(State& state) : s(state) { s.suspended = true; }
        ~Suspend() { s.suspended = false; }
    } suspend(*m_state);
    Transaction tx(*m_db);
    EntryReplay replay(*m_db, outcome, undo);
    for (qint64 id : ids)
        replay.ReplayEntry(id);
    if (!outcome.conflicts.empty() && !skipConflicts) {
        // Counts are cleared so the outcome reports nothing applied; the conflicts stay for the
        // caller to list.
        outcome.entries = 0;
        outcome.tables.clear();
        return outcome; // the transaction rolls back: nothing changed
    }
    tx.Commit();
    return outcome;
}

void ChangeHistory::SetSizeLimit(qint64 bytes)
{
    if (!Recording())
        return;
    // A negative limit is stored as 0, which leaves only the newest entry after pruning.
    Run(*m_db, QStringLiteral("INSERT OR REPLACE INTO hist.lh_meta VALUES ('limit', ?)"), {std::max<qint64>(bytes, 0)});
    Prune();
}

qint64 ChangeHistory::SizeLimit()
{
    if (!Recording())
        return kDefaultLimit;
    // Read from lh_meta each time, so the value stored in the history file itself decides.
    return Scalar(*m_db, QStringLiteral("SELECT value FROM hist.lh_meta WHERE key='limit'"));
}

void ChangeHistory::Prune()
{
    // Runs only outside a transaction, because it opens a transaction of its own.
    if (!Recording() || !sqlite3_get_autocommit(m_db->Handle()))
        return;
    Connection& db = *m_db;
    const qint64 limit = SizeLimit();
    // Bytes in use are pages minus free pages, times the page size, e.g. (1000 - 200) x 4096 =
    // 3,276,800. Freed pages count as unused, so each delete lowers this without a vacuum.
    auto used = [&]() {
        return (Scalar(db, QStringLiteral("PRAGMA hist.page_count")) -
                Scalar(db, QStringLiteral("PRAGMA hist.freelist_count"))) *
               Scalar(db, QStringLiteral("PRAGMA hist.page_size"));
    };
    if (used() <= limit)
        return;
    Transaction tx(db);
    while (used() > limit) {
        // min(id) on an empty table is NULL, read as 0, which ends the loop.
        const qint64 oldest = Scalar(db, QStringLiteral("SELECT min(id) FROM hist.lh_entries"));
        const qint64 newest = Scalar(db, QStringLiteral("SELECT max(id) FROM hist.lh_entries"));
        if (oldest == 0 || oldest == newest)
            break; // the newest entry stays, however large
        // The entry's changes are deleted before the entry row itself.
        Run(db, QStringLiteral("DELETE FROM hist.lh_changes WHERE entry=?"), {oldest});
        Run(db, QStringLiteral("DELETE FROM hist.lh_entries WHERE id=?"), {oldest});
    }
    tx.Commit();
}
