#include "ledgerhand/compare/DatabaseCompare.h"

#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/gamedata/FlagColumns.h"
#include "ledgerhand/gamedata/TableKeys.h"
#include "ledgerhand/gamedata/TransformRecord.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

namespace {
// UTF-8 literal to QString, used where a message holds non-ASCII text.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Whether another process holds any of SQLite's locks on the file.
bool LockedByAnother(const QString& path)
{
    // The file is opened only to ask about locks; if it cannot be opened, it is reported as not
    // locked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // F_GETLK asks whether a write lock on the range would conflict, and sets l_type to F_UNLCK
    // when none would. POSIX record locks of the calling process never conflict with its own
    // request, so only another process's lock is found.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000; // the pending, reserved and shared lock bytes
    probe.l_len = 512;
    const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// One file, read-only (as QuietRead says), in one read transaction so that every table is
// read as of one moment. Opened by URI (a name such as "file:x.db" is a name, not a URI). A
// program that holds a lock on a file read without locks (an exclusive-mode connection keeps
// no -shm) makes the compare refuse; one that writes meanwhile fails it.
class ReadOnlyDb {
public:
    // m_read is built before the body runs, so the header and the -wal and -shm files have already
    // been looked at when the checks below run.
    explicit ReadOnlyDb(const QString& path) : m_path(path), m_read(path)
    {
        const QFileInfo info(path);
        // Checked before SQLite sees the path, so a folder or a missing file gets its own message
        // instead of an SQLite open error.
        if (const QString why = NotAFile(path); !why.isEmpty())
            throw CompareError(why);
        // Set only when the file is in WAL mode with a -wal and no -shm, and another process holds
        // a lock on SQLite's lock bytes.
        if (m_read.HeldByAnother())
            throw CompareError(QStringLiteral("%1: another program has the file open (its write-ahead log has no "
                                              "-shm); compare again when it has closed the file")
                                   .arg(path));
        // QUrl percent-encodes characters such as '?' or '#' in the path, so the query from
        // UriQuery is the only query SQLite reads.
        const QByteArray uri =
            QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded() + '?' + m_read.UriQuery().toLatin1();
        // SQLite usually hands back a handle even when the open fails, and that handle holds the
        // error message read below.
        const int rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc == SQLITE_OK) {
            // A lock held by a writer is waited on for up to 5000 ms before a step returns
            // SQLITE_BUSY, which Query then turns into CompareError.
            sqlite3_busy_timeout(m_db, 5000);
            // In exclusive locking mode SQLite can keep the WAL index in heap memory instead of a
            // -shm file.
            if (m_read.IndexInMemory())
                sqlite3_exec(m_db, "PRAGMA main.locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
            // BEGIN alone takes no lock. Reading sqlite_master starts the read transaction, so
            // every later query sees this one snapshot. It also brings out "not a database", a hot
            // journal, or a busy lock here, before any table is read.
            if (sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM main.sqlite_master", nullptr, nullptr, nullptr) ==
                SQLITE_OK)
                return;
        }
        // A journal left by a program that stopped in the middle of a change: only a writer
        // can roll it back, and reading past it would read half a change.
        const bool hotJournal =
            m_db &&
            (sqlite3_extended_errcode(m_db) == SQLITE_READONLY_ROLLBACK ||
             (sqlite3_errcode(m_db) == SQLITE_READONLY && QFileInfo::exists(path + QStringLiteral("-journal"))));
        // No destructor runs for a constructor that throws.
        const CompareError error(
            hotJournal
                ? QStringLiteral("%1: %1-journal holds a change that a program stopped in the middle of writing; the "
                                 "compare only reads and cannot take it back. Open the file once for writing (in "
                                 "Ledgerhand, or ledgerhand-cli open), which takes the unfinished change back, then "
                                 "compare again; nothing was compared")
                      .arg(m_path)
                : QStringLiteral("%1: %2").arg(m_path,
                                               QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc))));
        // The error is built before the handle is closed because its message is read from the
        // handle.
        sqlite3_close(m_db);
        throw error;
    }
    // The ROLLBACK only ends the read transaction, since nothing was written, and its result is
    // ignored.
    ~ReadOnlyDb()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    // A copy would close the same handle twice.
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
    [[nodiscard]] sqlite3* get() const { return m_db; }
    [[nodiscard]] const QString& Path() const { return m_path; }
    // The message is SQLite's last error on this connection, prefixed with the path.
    [[noreturn]] void Fail() const
    {
        throw CompareError(
            QStringLiteral("%1: %2").arg(m_path, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "cannot open")));
    }
    // A file read without locks must not have been written while it was read.
    void CheckUnchanged() const
    {
        // Changed can only be true for files opened immutable or without locks. For a normal
        // locked read, the transaction's snapshot already keeps the tables consistent.
        if (m_read.Changed())
            throw CompareError(
                QStringLiteral("%1: another program wrote to the file while it was compared; compare again")
                    .arg(m_path));
    }

private:
    QString m_path;
    QuietRead m_read;
    sqlite3* m_db = nullptr;
};

// A statement of a ReadOnlyDb whose every step is checked: a row, the end, or CompareError.
class Query {
public:
    // When prepare fails, Fail throws with SQLite's message, and m_st stays null.
    Query(const ReadOnlyDb& db, const QString& sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &m_st, nullptr) != SQLITE_OK)
            db.Fail();
    }
    ~Query() { sqlite3_finalize(m_st); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is destroyed when Bind returns.
    void Bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_st, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // Any result other than a row or the end (SQLITE_BUSY after the timeout, a corrupt page)
    // throws through Fail, so callers loop on Step without checking for errors.
    bool Step()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        m_db.Fail();
    }
    [[nodiscard]] sqlite3_stmt* get() const { return m_st; }
    // The text is fetched before its byte count, so the count is that of the UTF-8 form; NULL
    // gives an empty string.
    [[nodiscard]] QString Text(int k) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, k)),
                                 sqlite3_column_bytes(m_st, k));
    }

private:
    const ReadOnlyDb& m_db;
    sqlite3_stmt* m_st = nullptr;
};

// Empty when the table does not exist. Only the file's own schema: never an attached one.
// Generated columns are columns too (table_info leaves them out).
std::vector<ColumnInfo> ColumnsOf(const ReadOnlyDb& db, const QString& table)
{
    // A false return from ReadColumns becomes CompareError carrying SQLite's message; a table that
    // is absent gives an empty vector, not an error.
    std::vector<ColumnInfo> out;
    if (!ReadColumns(db.get(), table, QStringLiteral("main"), out, true))
        db.Fail();
    return out;
}

// The tables (sqlite_sequence too: its counters decide the next ids; not the statistics).
QStringList TablesOf(const ReadOnlyDb& db)
{
    QStringList out;
    // The underscore is escaped in the LIKE pattern, so only names that begin with the literal
    // "sqlite_" are left out. The ORDER BY gives a fixed order, which CompareDatabases then
    // reorders.
    Query q(db, QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table' AND (name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\' OR name = 'sqlite_sequence') ORDER BY name"));
    while (q.Step())
        out.append(q.Text(0));
    return out;
}

// Schema entries, (type, name without regard to case) -> (name, SQL with blanks folded); of
// one table (itself, its indexes and triggers), or the views.
using SchemaMap = std::map<std::pair<QString, QString>, std::pair<QString, QString>>;
// Only the table's own entries are read: its table row, its indexes and its triggers, by tbl_name.
// Entries with no SQL are skipped; these include the automatic indexes, whose constraints already
// show in the table's SQL. The key holds the type and the lowercased name, so "Idx" in A pairs
// with "idx" in B, while the value keeps the spelling shown in messages.
SchemaMap SchemaEntries(const ReadOnlyDb& db, const QString& table, bool views)
{
    SchemaMap out;
    Query q(db, views ? QStringLiteral("SELECT type, name, sql FROM main.sqlite_master WHERE type = 'view'")
                      : QStringLiteral("SELECT type, name, sql FROM main.sqlite_master WHERE tbl_name = ?1 COLLATE "
                                       "NOCASE AND type <> 'view' AND sql IS NOT NULL"));
    if (!views)
        q.Bind(1, table);
    while (q.Step())
        out[{q.Text(0), q.Text(1).toLower()}] = {q.Text(1), q.Text(2).simplified()};
    return out;
}

// Names without regard to case as SQLite compares them (ASCII letters only).
QString FoldedName(const QString& name)
{
    // Only A to Z are shifted down by 32, so "Ä" stays as it is, the same way SQLite folds names.
    QString out = name;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

// Every table, index, view, trigger and column name of a file, folded.
using NameSet = QSet<QString>;
NameSet NamesOf(const ReadOnlyDb& db)
{
    NameSet out;
    // UNION merges spellings that are exactly equal; folding then merges the ones that differ in
    // case. Columns of views are included, so a quoted name in a view or trigger counts as a name.
    Query q(db, QStringLiteral("SELECT name FROM main.sqlite_master UNION SELECT p.name FROM main.sqlite_master AS m, "
                               "pragma_table_xinfo(m.name, 'main') AS p WHERE m.type IN ('table', 'view')"));
    while (q.Step())
        out.insert(FoldedName(q.Text(0)));
    return out;
}

// SQL as SQLite reads it, for telling a real change from another spelling: blanks, the case
// of keywords and names, and the quotes around a name do not count. Text in single quotes
// counts, and so does a double-quoted token that names nothing (SQLite takes it as text).
QString NormalisedSql(const QString& sql, const NameSet& names)
{
    // Example: with "ix" a known name, `CREATE INDEX "Ix" ON t(a)` and `create index [IX] on t ( a
    // )` both become `createindexixont(a)`, while `'Ix'` stays `'Ix'`.
    QString out;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? u']' : c;
            QString token;
            qsizetype k = i + 1;
            // Inside single or double quotes, or backticks, a doubled closing character stands for
            // one character; inside brackets there is no doubling. A quote left open runs to the
            // end of the text, and the closing character is still appended.
            for (; k < sql.size(); ++k) {
                if (sql[k] == close) {
                    if (close == u']' || k + 1 >= sql.size() || sql[k + 1] != close)
                        break;
                    ++k; // a doubled quote inside
                }
                token += sql[k];
            }
            // i is left on the closing character, so the loop's ++i moves past it.
            i = k;
            // A quoted token that names a known object or column is kept as its folded bare name;
            // anything else keeps its quotes, so a string literal is never mistaken for a name.
            if (c != u'\'' && names.contains(FoldedName(token)))
                out += FoldedName(token);
            else
                out += c + token + close;
            continue;
        }
        if (!c.isSpace())
            out += c.unicode() < 0x80 ? c.toLower() : c;
    }
    return out;
}

// What differs between two sides' entries: "index X only in A", "trigger Y differs: …".
void CompareEntries(const SchemaMap& a, const SchemaMap& b, const NameSet& names, QStringList& out)
{
    // std::map order sorts the output by type, then by folded name. Entries in both maps are
    // compared by their normalised SQL, and the message quotes the blank-folded SQL of each side;
    // a second pass adds what B alone has.
    for (const auto& [id, entry] : a) {
        const auto other = b.find(id);
        if (other == b.end())
            out.append(QStringLiteral("%1 %2 only in A").arg(id.first, entry.first));
        else if (NormalisedSql(other->second.second, names) != NormalisedSql(entry.second, names))
            out.append(QStringLiteral("%1 %2 differs: A: %3 | B: %4")
                           .arg(id.first, entry.first, entry.second, other->second.second));
    }
    for (const auto& [id, entry] : b)
        if (a.find(id) == a.end())
            out.append(QStringLiteral("%1 %2 only in B").arg(id.first, entry.first));
}

// A table is read in key order through its index when it has one, and an index that
// disagrees with its table would hide or invent rows (quick_check does not see it): such a
// table is checked against its indexes first, and a fault ends the compare.
void CheckIndexes(const ReadOnlyDb& db, const QString& table)
{
    {
        // The inner scope finalizes this statement before the integrity check runs. A table with
        // no index at all skips the check entirely.
        Query indexed(db,
                      QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE "
                                     "NOCASE LIMIT 1"));
        indexed.Bind(1, table);
        if (!indexed.Step())
            return;
    }
    QString literal = table;
    literal.replace(u'\'', QLatin1String("''"));
    Query check(db, QStringLiteral("PRAGMA main.integrity_check('%1')").arg(literal));
    QStringList faults;
    // At most five fault lines are kept, and stepping stops once five are held. A clean table
    // yields the single row "ok".
    while (check.Step() && faults.size() < 5) {
        const QString line = check.Text(0);
        if (line != QLatin1String("ok"))
            faults.append(line);
    }
    if (!faults.isEmpty())
        throw CompareError(QStringLiteral("%1: the file is damaged, table %2 fails PRAGMA integrity_check: %3")
                               .arg(db.Path(), table, faults.join(QStringLiteral("; "))));
}

// Only catalogue tables present in the file are looked at. A file counts as old when a column's
// declared type begins with CHAR in any case, or when a column the catalogue's schema names is
// missing. The message names the file and the table.
void CheckCurrent(const ReadOnlyDb& db)
{
    for (const KnownTable& known : DefinedTables()) {
        const auto columns = ColumnsOf(db, known.name);
        if (columns.empty())
            continue;
        bool old = false;
        for (const ColumnInfo& c : columns)
            old = old || c.type.left(4).compare(QLatin1String("CHAR"), Qt::CaseInsensitive) == 0;
        for (const QString& needed : known.schema->Names())
            old = old || IndexOfColumn(columns, needed) < 0;
        if (old)
            throw CompareError(U("%1 是旧版本格式的数据库（表 %2），请先用 Ledgerhand 打开一次，升级后再比较。")
                                   .arg(db.Path(), known.name));
    }
}

// The column is copied into a DiffValue by its storage class, and text is read before its byte
// count. SQLITE_NULL falls to the default case and returns v unchanged.
DiffValue ValueAt(sqlite3_stmt* st, int k)
{
    DiffValue v;
    switch (sqlite3_column_type(st, k)) {
    case SQLITE_INTEGER:
        v.kind = DiffValue::Integer;
        v.integer = sqlite3_column_int64(st, k);
        break;
    case SQLITE_FLOAT:
        v.kind = DiffValue::Real;
        v.real = sqlite3_column_double(st, k);
        break;
    case SQLITE_TEXT:
        v.kind = DiffValue::Text;
        v.bytes = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, k)), sqlite3_column_bytes(st, k));
        break;
    case SQLITE_BLOB:
        v.kind = DiffValue::Blob;
        v.bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, k)), sqlite3_column_bytes(st, k));
        break;
    default:
        break;
    }
    return v;
}

// Equal when of the same storage class and the same content.
bool SameValue(sqlite3_stmt* x, sqlite3_stmt* y, int k)
{
    // Compares in place on the two statements without copying. Differing storage classes are never
    // equal, so integer 1, real 1.0 and text '1' all differ from one another. NULL equals NULL
    // through the default case.
    const int t = sqlite3_column_type(x, k);
    if (t != sqlite3_column_type(y, k))
        return false;
    switch (t) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(x, k) == sqlite3_column_int64(y, k);
    case SQLITE_FLOAT:
        return sqlite3_column_double(x, k) == sqlite3_column_double(y, k);
    case SQLITE_TEXT: {
        const unsigned char* a = sqlite3_column_text(x, k);
        const unsigned char* b = sqlite3_column_text(y, k);
        const int n = sqlite3_column_bytes(x, k);
        return n == sqlite3_column_bytes(y, k) && std::memcmp(a, b, size_t(n)) == 0;
    }
    case SQLITE_BLOB: {
        const void* a = sqlite3_column_blob(x, k);
        const void* b = sqlite3_column_blob(y, k);
        const int n = sqlite3_column_bytes(x, k);
        // An empty blob may come back as a null pointer, so memcmp is skipped when n is 0.
        return n == sqlite3_column_bytes(y, k) && (n == 0 || std::memcmp(a, b, size_t(n)) == 0);
    }
    default:
        return true;
    }
}

// SQLite's order of ORDER BY … COLLATE BINARY: NULL, numbers, text, blobs.
int Rank(const DiffValue& v)
{
    switch (v.kind) {
    case DiffValue::Null:
        return 0;
    case DiffValue::Integer:
    case DiffValue::Real:
        return 1;
    case DiffValue::Text:
        return 2;
    default:
        return 3;
    }
}

// Must sort exactly as ORDER BY … COLLATE BINARY does, or the merge in RowMerge would pair the
// wrong rows. Two integers compare exactly. Mixed numbers compare as long double, so integer 3
// against real 2.5 gives 1. Text and blobs compare bytewise over the shorter length and then by
// length, so "ab" sorts before "abc".
int Order(const DiffValue& a, const DiffValue& b)
{
    const int ra = Rank(a), rb = Rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    if (ra == 1) {
        if (a.kind == DiffValue::Integer && b.kind == DiffValue::Integer)
            return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
        const long double x = a.kind == DiffValue::Integer ? (long double)a.integer : a.real;
        const long double y = b.kind == DiffValue::Integer ? (long double)b.integer : b.real;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const int n =
        std::memcmp(a.bytes.constData(), b.bytes.constData(), size_t(std::min(a.bytes.size(), b.bytes.size())));
    if (n != 0)
        return n < 0 ? -1 : 1;
    return a.bytes.size() < b.bytes.size() ? -1 : a.bytes.size() > b.bytes.size() ? 1 : 0;
}

using Key = std::vector<DiffValue>;

// Both keys come from walks built with the same key count, so they are the same size.
int Order(const Key& a, const Key& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (const int c = Order(a[i], b[i]); c != 0)
            return c;
    return 0;
}

// Used only to decode flag bits. A real is truncated, text is trimmed and parsed with 0 when it
// fails, and NULL or a blob gives 0.
qint64 AsInteger(const DiffValue& v)
{
    switch (v.kind) {
    case DiffValue::Integer:
        return v.integer;
    case DiffValue::Real:
        return qint64(v.real);
    case DiffValue::Text:
        return v.bytes.trimmed().toLongLong();
    default:
        return 0;
    }
}

// The words of a field's change: flag by flag by name, or the AI records decoded.
// Decoded words alone only when they tell the whole change: else the stored values come
// first, so that NULL, '', an empty blob and a value of another type never read alike.
QStringList ChangeDetails(const FlagColumn* flags, bool ai, const DiffValue& a, const DiffValue& b)
{
    // Flags example: a=5, b=4 with captions for bits 0 and 1; the xor 1 lies inside the named
    // mask, so only the decoded words are returned. If an unnamed bit 3 also changed (4 becoming
    // 12), the raw "5 → 12" line comes first. For AI, NULL is decoded as an empty record. When
    // both sides decode alike, the list is empty and the writer shows the raw values.
    QStringList decoded;
    bool whole = false;
    if (flags) {
        decoded = FlagChanges(*flags, AsInteger(a), AsInteger(b));
        qint64 named = 0;
        for (const auto& [bit, name] : FlagCaptions(*flags))
            named |= qint64(1) << bit;
        whole = a.kind == DiffValue::Integer && b.kind == DiffValue::Integer && ((a.integer ^ b.integer) & ~named) == 0;
    } else if (ai) {
        const auto stored = [](const DiffValue& v) { return v.kind == DiffValue::Null ? QByteArray() : v.bytes; };
        const QString da = DescribeTransform(stored(a)), db = DescribeTransform(stored(b));
        if (da != db)
            decoded = QStringList{da + U(" → ") + db};
        whole = a.kind == b.kind && (a.kind == DiffValue::Text || a.kind == DiffValue::Blob);
    }
    if (decoded.isEmpty() || whole)
        return decoded;
    return QStringList{a.Display() + U(" → ") + b.Display()} + decoded;
}

// The length of a character at utf8[i] that could change how a terminal or an editor shows
// what follows (C1 controls, line and paragraph separators, bidi overrides and isolates), or 0.
int HiddenControlAt(const QByteArray& utf8, qsizetype i)
{
    // at() returns 0 past the end, so a sequence cut off at the end of the buffer never matches.
    const auto at = [&](qsizetype k) { return k < utf8.size() ? static_cast<unsigned char>(utf8[k]) : 0; };
    if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F)
        return 2;
    if (at(i) == 0xE2 && at(i + 1) == 0x80 && at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE)
        return 3; // U+2028..U+202E
    if (at(i) == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9)
        return 3; // U+2066..U+2069
    return 0;
}

// True for any C0 control byte, DEL, or one of the hidden controls above; ordinary non-ASCII text
// needs no escape.
bool NeedsEscape(const QByteArray& utf8)
{
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F || HiddenControlAt(utf8, i))
            return true;
    }
    return false;
}

QByteArray JsonQuote(const QByteArray& utf8)
{
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (const int n = HiddenControlAt(utf8, i)) {
            // The escape carries the code point decoded from the n bytes, and i skips the
            // remaining bytes of the sequence.
            const uint code = QString::fromUtf8(utf8.mid(i, n)).at(0).unicode();
            out += "\\u" + QByteArray::number(code, 16).rightJustified(4, '0');
            i += n - 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out +=
                    QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

bool ValidUtf8(const QByteArray& bytes)
{
    // With Stateless, a sequence cut off at the end counts as an error instead of waiting for more
    // input. Overlong forms and surrogates are errors too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes); // decoded only when taken as a QString
    return !decoder.hasError();
}

// Text that is not valid UTF-8, for reading: quoted, each byte that is not part of a valid
// character as \xNN (so two such texts never look alike).
QString QuoteInvalidUtf8(const QByteArray& bytes)
{
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The sequence length is read from the lead byte. A continuation byte or a lead of 0xF8
        // and above gives 0 and is written as \xNN.
        const int length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length > 0 && i + length <= bytes.size()) {
            const QByteArray one = bytes.mid(i, length);
            if (ValidUtf8(one)) {
                // One valid character goes through JsonQuote without its quotes, so control
                // characters are escaped the same way as in valid text. Example: bytes 41 FF 42
                // become "A\xffB".
                out += QString::fromUtf8(JsonQuote(one).chopped(1).mid(1)); // the same escapes as valid text
                i += length;
                continue;
            }
        }
        out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        ++i;
    }
    return out + u'"';
}

QByteArray JsonQuote(const QString& text)
{
    return JsonQuote(text.toUtf8());
}

// Items are quoted and joined by commas; an empty list gives [].
QByteArray JsonList(const QStringList& items)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + JsonQuote(items[i]);
    return out + ']';
}

// The shortest text that reads back as the same double. 2.0 would print as "2", so ".0" is added;
// "1e+20" keeps its exponent; inf and nan get no suffix.
QString RealText(double d)
{
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(d) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0"); // a real stays told from an integer
    return text;
}

// A name or a line of SQL for the readable report, each control character as \uXXXX, so
// that no name can forge a line or turn what follows around.
QString Escaped(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (!NeedsEscape(utf8))
        return text;
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A name as the report shows it: quoted, with escapes, when it holds a control character.
QString ShownName(const QString& name)
{
    // Unlike Escaped, the whole name is quoted as a JSON string, so a name holding a newline shows
    // as "a\nb" with its quotes.
    return NeedsEscape(name.toUtf8()) ? QString::fromUtf8(JsonQuote(name.toUtf8())) : name;
}

QStringList ShownNames(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out.append(ShownName(n));
    return out;
}

// names holds one entry per key column, in the same order as the key. Example: keys id and lang
// holding 7 and text en give "id=7, lang=en".
QString KeyText(const Key& key, const QStringList& names)
{
    QStringList parts;
    for (size_t i = 0; i < key.size(); ++i)
        parts.append(ShownName(names[qsizetype(i)]) + u'=' + key[i].KeyText());
    return parts.join(QStringLiteral(", "));
}

// One table of both files walked in key order side by side.
class TableWalk {
public:
    // The constructor steps to the first row, so Row() is valid at once.
    TableWalk(const ReadOnlyDb& db, const QString& sql, int keys) : m_query(db, sql), m_keys(keys) { Next(); }
    void Next()
    {
        // The key is the first m_keys columns of the select. At the end, m_key keeps the last
        // row's key.
        m_row = m_query.Step();
        if (m_row) {
            m_key.resize(size_t(m_keys));
            for (int i = 0; i < m_keys; ++i)
                m_key[size_t(i)] = ValueAt(m_query.get(), i);
        }
    }
    [[nodiscard]] bool Row() const { return m_row; }
    // The reference is overwritten by Next, which is why callers copy the key before calling Skip.
    [[nodiscard]] const Key& CurrentKey() const { return m_key; }
    [[nodiscard]] sqlite3_stmt* get() const { return m_query.get(); }
    // Steps past the rows that hold Key; their number.
    qint64 Skip(const Key& key)
    {
        // Rows that share a key sit next to one another because of the ORDER BY, so counting stops
        // at the first row with a different key.
        qint64 n = 0;
        while (m_row && Order(m_key, key) == 0) {
            ++n;
            Next();
        }
        return n;
    }

private:
    Query m_query;
    int m_keys;
    bool m_row = false;
    Key m_key;
};

using Columns = std::vector<ColumnInfo>;

// The columns of the table on each side, and how its schema differs: nothing of it may
// differ unseen (it is no row, so it is told apart). Common gets the columns of both.
TableComparison CompareColumns(const ReadOnlyDb& a, const ReadOnlyDb& b, const QString& table, const NameSet& names,
                               const Columns& columnsA, const Columns& columnsB, std::vector<QString>& common)
{
    // common follows A's column order. When the table is on one side only, the column lists are
    // all that is filled in: there is nothing to compare types or schema against.
    TableComparison header;
    header.table = table;
    header.inA = !columnsA.empty();
    header.inB = !columnsB.empty();
    for (const ColumnInfo& c : columnsA) {
        if (IndexOfColumn(columnsB, c.name) >= 0)
            common.push_back(c.name);
        else
            header.columnsOnlyInA.append(c.name);
    }
    for (const ColumnInfo& c : columnsB)
        if (IndexOfColumn(columnsA, c.name) < 0)
            header.columnsOnlyInB.append(c.name);
    if (!header.inA || !header.inB)
        return header;
    // The generated value from the column info is bounded to 0..3 and picks a caption; value 1 has
    // an empty one.
    static const char* const kGenerated[] = {"an ordinary column", "", "generated (virtual)", "generated (stored)"};
    for (const ColumnInfo& c : columnsA) {
        const int at = IndexOfColumn(columnsB, c.name);
        if (at < 0)
            continue;
        const ColumnInfo& d = columnsB[size_t(at)];
        // Declared types compare after blank folding and without case, so "unsigned  big int"
        // equals "UNSIGNED BIG INT".
        if (c.type.simplified().compare(d.type.simplified(), Qt::CaseInsensitive) != 0)
            header.schemaDifferences.append(
                QStringLiteral("column %1: declared type \"%2\" in A, \"%3\" in B").arg(c.name, c.type, d.type));
        if (c.generated != d.generated)
            header.schemaDifferences.append(QStringLiteral("column %1: %2 in A, %3 in B")
                                                .arg(c.name, QLatin1String(kGenerated[qBound(0, c.generated, 3)]),
                                                     QLatin1String(kGenerated[qBound(0, d.generated, 3)])));
    }
    // Also compares the table's own CREATE statement, its indexes and its triggers.
    CompareEntries(SchemaEntries(a, table, false), SchemaEntries(b, table, false), names, header.schemaDifferences);
    return header;
}

// The key: the catalogue's, else a declared primary key, on every side that has the table
// (names compare without regard to case); else the rowid.
QStringList KeyOfTable(const TableComparison& header, const Columns& columnsA, const Columns& columnsB)
{
    // A list is usable only when it is non-empty and every name exists on each side that has the
    // table.
    auto present = [&](const QStringList& names) {
        for (const QString& n : names)
            if ((header.inA && IndexOfColumn(columnsA, n) < 0) || (header.inB && IndexOfColumn(columnsB, n) < 0))
                return false;
        return !names.isEmpty();
    };
    // sqlite_sequence is keyed by its name column; other tables use the catalogue's key columns
    // first.
    QStringList keys = header.table == QLatin1String("sqlite_sequence") ? QStringList{QStringLiteral("name")}
                                                                        : KeyColumns(header.table);
    if (!present(keys)) {
        std::map<int, QString> pk;
        // The declared primary key is taken from A when A has the table, otherwise from B. pk is
        // the column's position in the key, so PRIMARY KEY (b, a) gives the key b, a.
        for (const ColumnInfo& c : header.inA ? columnsA : columnsB)
            if (c.pk > 0)
                pk[c.pk] = c.name;
        keys.clear();
        for (const auto& [at, name] : pk)
            keys.append(name);
    }
    if (present(keys))
        return keys;
    // The rowid by a name that no column takes over ("rowid" may be a column of its own).
    for (const char* alias : {"rowid", "_rowid_", "oid"})
        if (IndexOfColumn(columnsA, QLatin1String(alias)) < 0 && IndexOfColumn(columnsB, QLatin1String(alias)) < 0)
            return {QLatin1String(alias)};
    throw CompareError(QStringLiteral("table %1 has no key, and columns named rowid, _rowid_ and oid hide its row "
                                      "numbers: its rows cannot be paired; nothing compared")
                           .arg(header.table));
}

// Matches only the lowercase spellings that KeyOfTable returns.
bool IsRowidAlias(const QStringList& keys)
{
    return keys.size() == 1 && (keys[0] == QLatin1String("rowid") || keys[0] == QLatin1String("_rowid_") ||
                                keys[0] == QLatin1String("oid"));
}

// Both sides' rows in key order, walked side by side: a key on one side only, a key more
// than once on a side, and the fields that differ under one key are told to the sink.
class RowMerge {
public:
    // Rowid aliases stay bare words and are ordered as SQLite gives them. Other key columns are
    // quoted and ordered COLLATE BINARY, so text keys come back bytewise whatever collation the
    // column declares; this is the order Order compares in.
    RowMerge(const TableComparison& header, CompareSink& sink) : m_keys(header.keyColumns), m_sink(sink)
    {
        const bool byRowid = IsRowidAlias(m_keys);
        for (const QString& k : m_keys) {
            m_keyExprs.append(byRowid ? k : QuoteId(k));
            m_orderBy.append(byRowid ? k : QuoteId(k) + QStringLiteral(" COLLATE BINARY"));
        }
    }

    // A table on one side only: every row of it is only there, by its key.
    void OneSide(const ReadOnlyDb& db, const QString& table, bool isA)
    {
        // Each distinct key is reported once with its row count: one row becomes OnlyIn, more
        // becomes Duplicate.
        TableWalk only(db, Select(table, m_keyExprs), int(m_keys.size()));
        while (only.Row()) {
            const Key key = only.CurrentKey();
            const qint64 n = only.Skip(key);
            Report(key, isA ? n : 0, isA ? 0 : n);
        }
    }

    void BothSides(const ReadOnlyDb& a, const ReadOnlyDb& b, const QString& table, const std::vector<QString>& common)
    {
        // Key expressions come first, then the common columns, so field i sits at column nk+i in
        // both statements; both sides run the same SQL.
        QStringList selected = m_keyExprs;
        for (const QString& c : common)
            selected.append(QuoteId(c));
        const QString sql = Select(table, selected);
        std::vector<const FlagColumn*> flags;
        std::vector<bool> isAi;
        std::vector<QString> fieldTitles;
        // The flag, AI and title lookups are done once per column, not once per row.
        for (const QString& c : common) {
            flags.push_back(FindFlagColumn(table, c));
            isAi.push_back(c == QLatin1String("AI"));
            fieldTitles.push_back(ColumnTitle(table, c));
        }
        const int nk = int(m_keys.size());
        TableWalk walkA(a, sql, nk), walkB(b, sql, nk);
        while (walkA.Row() || walkB.Row()) {
            // A walk that has ended counts as the greater side, so the other side drains as keys
            // found on that side only.
            const int order = !walkA.Row() ? 1 : !walkB.Row() ? -1 : Order(walkA.CurrentKey(), walkB.CurrentKey());
            if (order != 0) {
                TableWalk& side = order < 0 ? walkA : walkB;
                const Key key = side.CurrentKey();
                const qint64 n = side.Skip(key);
                Report(key, order < 0 ? n : 0, order < 0 ? 0 : n);
                continue;
            }
            // The same key on both sides: the two rows are compared field by field.
            const Key key = walkA.CurrentKey();
            RowDifference row;
            // Fields are compared before Skip, because Skip steps the statements and the current
            // row's columns are then gone. Only the first row of each side under the key is
            // compared.
            for (size_t i = 0; i < common.size(); ++i) {
                const int k = nk + int(i);
                if (SameValue(walkA.get(), walkB.get(), k))
                    continue;
                FieldDifference f;
                f.column = common[i];
                f.title = fieldTitles[i];
                f.a = ValueAt(walkA.get(), k);
                f.b = ValueAt(walkB.get(), k);
                f.details = ChangeDetails(flags[i], isAi[i], f.a, f.b);
                row.fields.push_back(std::move(f));
            }
            const qint64 inA = walkA.Skip(key), inB = walkB.Skip(key);
            // If the key repeats on either side, the pairing is ambiguous: it is reported as a
            // duplicate with both counts, and the field changes just found are dropped.
            if (inA > 1 || inB > 1) {
                Report(key, inA, inB);
            } else if (!row.fields.empty()) {
                row.key = KeyText(key, m_keys);
                m_sink.Changed(row);
            }
        }
    }

private:
    // Ordered by m_orderBy, which lists only the key; a table with no rows gives no row at all.
    QString Select(const QString& table, const QStringList& columns) const
    {
        return QStringLiteral("SELECT %1 FROM main.%2 ORDER BY %3")
            .arg(columns.join(u','), QuoteId(table), m_orderBy.join(u','));
    }
    void Report(const Key& key, qint64 inA, qint64 inB)
    {
        // Example: 1 row in A and 0 in B becomes OnlyIn(true, key); 2 in A and 0 in B becomes
        // Duplicate {key, 2, 0}.
        if (inA + inB == 1)
            m_sink.OnlyIn(inA == 1, KeyText(key, m_keys));
        else
            m_sink.Duplicate({KeyText(key, m_keys), inA, inB});
    }

    QStringList m_keys, m_keyExprs, m_orderBy;
    CompareSink& m_sink;
};

void CompareTable(const ReadOnlyDb& a, const ReadOnlyDb& b, const QString& table, const NameSet& names,
                  CompareSink& sink)
{
    // The key and both index checks come before BeginTable, so a key that cannot be found or a
    // damaged index throws before this table reaches the sink.
    const Columns columnsA = ColumnsOf(a, table), columnsB = ColumnsOf(b, table);
    std::vector<QString> common;
    TableComparison header = CompareColumns(a, b, table, names, columnsA, columnsB, common);
    header.keyColumns = KeyOfTable(header, columnsA, columnsB);
    if (header.inA)
        CheckIndexes(a, table);
    if (header.inB)
        CheckIndexes(b, table);
    sink.BeginTable(header);
    RowMerge rows(header, sink);
    if (!header.inA || !header.inB)
        rows.OneSide(header.inA ? a : b, table, header.inA);
    else
        rows.BothSides(a, b, table, common);
    sink.EndTable();
}

// Holds every difference (the compare window and tests).
class Collector final : public CompareSink {
public:
    std::vector<TableComparison> tables;
    // The other callbacks append to tables.back(), so BeginTable must come first for each table.
    void BeginTable(const TableComparison& t) override { tables.push_back(t); }
    void OnlyIn(bool inA, const QString& key) override
    {
        (inA ? tables.back().onlyInA : tables.back().onlyInB).append(key);
    }
    void Duplicate(const DuplicateKey& d) override { tables.back().duplicates.push_back(d); }
    void Changed(const RowDifference& row) override { tables.back().changed.push_back(row); }
    void EndTable() override {}
};

// The header copy is stripped of its rows, so the writer gets the same sequence of calls as in a
// live compare, then Finish.
void Replay(const std::vector<TableComparison>& tables, DiffWriter& writer)
{
    for (const TableComparison& t : tables) {
        TableComparison header = t;
        header.onlyInA.clear();
        header.onlyInB.clear();
        header.duplicates.clear();
        header.changed.clear();
        writer.BeginTable(header);
        for (const QString& k : t.onlyInA)
            writer.OnlyIn(true, k);
        for (const QString& k : t.onlyInB)
            writer.OnlyIn(false, k);
        for (const DuplicateKey& d : t.duplicates)
            writer.Duplicate(d);
        for (const RowDifference& r : t.changed)
            writer.Changed(r);
        writer.EndTable();
    }
    writer.Finish();
}
} // namespace

// Text that is valid UTF-8 is JSON-quoted, and other text is quoted with \xNN for its bad bytes. A
// blob is shown as base64, so bytes 00 FF read "base64:AP8=".
QString DiffValue::Display() const
{
    switch (kind) {
    case Null:
        return QStringLiteral("null");
    case Integer:
        return QString::number(integer);
    case Real:
        return RealText(real);
    case Text:
        return ValidUtf8(bytes) ? QString::fromUtf8(JsonQuote(bytes)) : QuoteInvalidUtf8(bytes);
    default:
        return QStringLiteral("base64:") + QString::fromLatin1(bytes.toBase64());
    }
}

// JSON has no infinity or NaN, so those reals become null. Text that is not valid UTF-8 and blobs
// become objects holding base64, so each kind stays apart.
QByteArray DiffValue::Json() const
{
    switch (kind) {
    case Null:
        return "null";
    case Integer:
        return QByteArray::number(integer);
    case Real:
        return std::isfinite(real) ? RealText(real).toUtf8() : QByteArray("null");
    case Text:
        // Text that is not valid UTF-8 cannot be a JSON string: its bytes, marked as such.
        return ValidUtf8(bytes) ? JsonQuote(bytes) : "{\"text_base64\":\"" + bytes.toBase64() + "\"}";
    default:
        return "{\"base64\":\"" + bytes.toBase64() + "\"}";
    }
}

// Text is shown bare only when it cannot be mistaken for something else. It is quoted when it is
// empty or reads as a number (so text "12" is not taken for integer 12), is "null", begins with a
// quote or "base64:", holds ", " (the separator KeyText joins with), has blanks at either end, or
// needs escapes.
QString DiffValue::KeyText() const
{
    if (kind != Text || !ValidUtf8(bytes))
        return Display();
    const QString text = QString::fromUtf8(bytes);
    bool number = false;
    text.toDouble(&number);
    // Quoted when it could be taken for another value or would not show as it is.
    if (text.isEmpty() || number || text == QLatin1String("null") || text.startsWith(u'"') ||
        text.startsWith(QLatin1String("base64:")) || text.contains(QLatin1String(", ")) || text.trimmed() != text ||
        NeedsEscape(bytes))
        return Display();
    return text;
}

// Plain forms with no quotes or markers: NULL gives an empty string and a blob gives bare base64,
// so unlike Display different kinds can read alike.
QString DiffValue::ToString() const
{
    switch (kind) {
    case Null:
        return {};
    case Integer:
        return QString::number(integer);
    case Real:
        return RealText(real);
    case Text:
        return QString::fromUtf8(bytes);
    default:
        return QString::fromLatin1(bytes.toBase64());
    }
}

// Looks at the file once, when built. In the first 100 header bytes, bytes 18 and 19 are the write
// and read format versions, and 2 marks WAL mode.
QuietRead::QuietRead(const QString& path)
{
    const QFileInfo info(path);
    m_path = info.absoluteFilePath();
    bool wal = false;
    {
        QFile f(m_path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray header = f.read(100);
            wal = header.size() >= 20 && header.startsWith("SQLite format 3") && (header[18] == 2 || header[19] == 2);
        }
    }
    m_wal = m_path + QStringLiteral("-wal");
    m_shm = m_path + QStringLiteral("-shm");
    m_modified = info.lastModified();
    m_size = info.size();
    const bool hasWal = QFileInfo::exists(m_wal), hasShm = QFileInfo::exists(m_shm);
    // A WAL file with neither -wal nor -shm is opened immutable. One with a -wal but no -shm is
    // read without locks; its lock state and the -wal size and time are recorded for Changed.
    m_immutable = wal && !hasWal && !hasShm;
    m_unlocked = wal && hasWal && !hasShm;
    if (m_unlocked) {
        m_held = LockedByAnother(m_path);
        m_walModified = QFileInfo(m_wal).lastModified();
        m_walSize = QFileInfo(m_wal).size();
    }
}

// immutable=1 is checked first; the two flags exclude each other anyway, since they depend on
// whether a -wal exists.
QString QuietRead::UriQuery() const
{
    return m_immutable  ? QStringLiteral("immutable=1")
           : m_unlocked ? QStringLiteral("mode=ro&vfs=unix-none")
                        : QStringLiteral("mode=ro");
}

// For a normal locked read this is always false. Immutable fails if a -wal appears or the file's
// size or time changes. Unlocked also fails if a -shm appears, or the -wal vanishes or changes
// size or time.
bool QuietRead::Changed() const
{
    const QFileInfo now(m_path);
    const QFileInfo wal(m_wal);
    const bool changed = now.lastModified() != m_modified || now.size() != m_size;
    return (m_immutable && (wal.exists() || changed)) ||
           (m_unlocked && (changed || QFileInfo::exists(m_shm) || !wal.exists() ||
                           wal.lastModified() != m_walModified || wal.size() != m_walSize));
}

// An empty string means a regular file; QFileInfo follows symbolic links here.
QString NotAFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return {};
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a database file").arg(path);
    if (info.exists())
        return QStringLiteral("%1 is not a regular file (a device or a pipe), not a database file").arg(path);
    return QStringLiteral("no such file: %1").arg(path);
}

void CheckCurrentFormat(const QString& path)
{
    // The file is opened only for the format check and closed when db leaves scope.
    const ReadOnlyDb db(path);
    CheckCurrent(db);
}

void CompareDatabases(const QString& pathA, const QString& pathB, const QString& table, CompareSink& sink)
{
    // Both files are opened and checked before anything reaches the sink, so an old or unreadable
    // file produces no partial report.
    const ReadOnlyDb a(pathA), b(pathB);
    CheckCurrent(a);
    CheckCurrent(b);
    // The names of both files are merged, so a name quoted in one file's SQL is recognised even
    // when only the other file defines it.
    const NameSet known = NamesOf(a) + NamesOf(b);
    // The file's own numbers (a program's schema version, its file type): a database-level entry.
    if (table.isEmpty()) {
        TableComparison database;
        database.database = database.inA = database.inB = true;
        for (const char* pragma : {"user_version", "application_id"}) {
            Query qa(a, QStringLiteral("PRAGMA main.%1").arg(QLatin1String(pragma)));
            Query qb(b, QStringLiteral("PRAGMA main.%1").arg(QLatin1String(pragma)));
            const qint64 va = qa.Step() ? sqlite3_column_int64(qa.get(), 0) : 0;
            const qint64 vb = qb.Step() ? sqlite3_column_int64(qb.get(), 0) : 0;
            if (va != vb)
                database.schemaDifferences.append(
                    QStringLiteral("%1: %2 in A, %3 in B").arg(QLatin1String(pragma)).arg(va).arg(vb));
        }
        if (!database.schemaDifferences.isEmpty()) {
            sink.BeginTable(database);
            sink.EndTable();
        }
    }
    // Every table of either file: the catalogue's in its order (by its spelling), then the rest.
    QStringList names;
    // Names are deduplicated without regard to case, keeping A's spelling first. TablesOf returns
    // each side sorted, A's list before B's.
    for (const QString& n : TablesOf(a) + TablesOf(b))
        if (!names.contains(n, Qt::CaseInsensitive))
            names.append(n);
    QStringList ordered;
    // Catalogue tables come first, in the catalogue's order and spelling; then the others in the
    // order gathered above.
    for (const KnownTable& known : DefinedTables())
        if (names.contains(known.name, Qt::CaseInsensitive))
            ordered.append(known.name);
    for (const QString& n : names)
        if (!ordered.contains(n, Qt::CaseInsensitive))
            ordered.append(n);
    bool found = false;
    for (const QString& name : ordered) {
        // A requested table matches without regard to case. A table present in neither file leaves
        // found false.
        if (!table.isEmpty() && name.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        CompareTable(a, b, name, known, sink);
    }
    // The views: their definitions (their rows are those of the tables compared above).
    const SchemaMap viewsA = SchemaEntries(a, {}, true), viewsB = SchemaEntries(b, {}, true);
    // Keyed by folded name. The pointers point into viewsA and viewsB, which live until the
    // function returns.
    std::map<QString, std::pair<const QString*, const QString*>> views;
    for (const auto& [id, entry] : viewsA)
        views[id.second].first = &entry.second;
    for (const auto& [id, entry] : viewsB)
        views[id.second].second = &entry.second;
    for (const auto& [id, sides] : views) {
        // The shown name is A's spelling when A has the view.
        const QString name =
            (viewsA.count({QStringLiteral("view"), id}) ? viewsA : viewsB).at({QStringLiteral("view"), id}).first;
        if (!table.isEmpty() && name.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        TableComparison v;
        v.table = name;
        v.view = true;
        v.inA = sides.first != nullptr;
        v.inB = sides.second != nullptr;
        if (v.inA && v.inB && NormalisedSql(*sides.first, known) != NormalisedSql(*sides.second, known))
            v.schemaDifferences.append(
                QStringLiteral("view %1 differs: A: %2 | B: %3").arg(name, *sides.first, *sides.second));
        // Its INSTEAD OF triggers.
        if (v.inA && v.inB)
            CompareEntries(SchemaEntries(a, name, false), SchemaEntries(b, name, false), known, v.schemaDifferences);
        // Every view is sent, even an unchanged one; the text writer then reports it as the same.
        sink.BeginTable(v);
        sink.EndTable();
    }
    if (!table.isEmpty() && !found)
        throw CompareError(QStringLiteral("no table %1 in either file").arg(table));
    // Checked last, so a write by another program during any read fails the whole compare,
    // although the sink has already been told what was found.
    a.CheckUnchanged();
    b.CheckUnchanged();
}

std::vector<TableComparison> CompareDatabases(const QString& pathA, const QString& pathB, const QString& table)
{
    Collector collector;
    // Collector keeps everything in memory; its tables are moved out when the compare ends.
    CompareDatabases(pathA, pathB, table, collector);
    return std::move(collector.tables);
}

// The rows of one part of a table (only in A, only in B, duplicates, changed) until the
// table's summary is written.
struct DiffWriter::Spool {
    // The temporary file is removed when the Spool is destroyed.
    QTemporaryFile file;
    // Counts the entries written, so JSON can put a comma before every one after the first.
    qint64 entries = 0;
};

DiffWriter::DiffWriter(QIODevice& out, bool json, bool titles) : m_out(out), m_json(json), m_titles(titles)
{
    // A failed output write is only remembered; Finish throws for it at the end.
    if (m_json)
        m_failed = m_out.write("[") < 0;
}

DiffWriter::~DiffWriter() = default;

void DiffWriter::BeginTable(const TableComparison& table)
{
    // Counts and spools are reset per table. The four slots hold, in order: only in A, only in B,
    // duplicates, changed; each spool is created on first use.
    m_table = table;
    for (qint64& c : m_counts)
        c = 0;
    m_spools.clear();
    m_spools.resize(4);
}

void DiffWriter::Put(int part, const QByteArray& bytes)
{
    // Counts calls, not entries: a changed row is one count, even in JSON, where it writes one
    // entry per field.
    ++m_counts[part];
    auto& spool = m_spools[size_t(part)];
    if (!spool) {
        spool = std::make_unique<Spool>();
        // A temporary file that cannot be created or written throws at once, unlike a failing
        // output device.
        if (!spool->file.open())
            throw CompareError(QStringLiteral("cannot write a temporary file: %1").arg(spool->file.errorString()));
    }
    QByteArray entry = bytes;
    if (m_json)
        entry = (spool->entries ? ",\n    " : "\n    ") + bytes;
    ++spool->entries;
    if (spool->file.write(entry) != entry.size())
        throw CompareError(QStringLiteral("cannot write a temporary file: %1").arg(spool->file.errorString()));
}

void DiffWriter::OnlyIn(bool inA, const QString& key)
{
    // Text lines are "-  key" for A and "+  key" for B; the key already carries the escapes
    // KeyText gives it.
    Put(inA ? 0 : 1, m_json ? JsonQuote(key) : (inA ? "-  " : "+  ") + key.toUtf8() + '\n');
}

void DiffWriter::Duplicate(const DuplicateKey& d)
{
    if (m_json)
        Put(2, "{\"key\":" + JsonQuote(d.key) + ",\"rows_in_a\":" + QByteArray::number(d.inA) +
                   ",\"rows_in_b\":" + QByteArray::number(d.inB) + '}');
    else
        Put(2, QStringLiteral("!  %1: %2 rows in A, %3 rows in B\n").arg(d.key).arg(d.inA).arg(d.inB).toUtf8());
}

void DiffWriter::Changed(const RowDifference& r)
{
    QByteArray entry;
    if (m_json) {
        // One entry per changed field.
        for (const FieldDifference& f : r.fields) {
            // Fields are joined with the same separator Put places between entries, so the changed
            // spool reads as one flat list of field entries.
            if (!entry.isEmpty())
                entry += ",\n    ";
            entry += "{\"key\":" + JsonQuote(r.key) + ",\"field\":" + JsonQuote(f.column) + ",\"a\":" + f.a.Json() +
                     ",\"b\":" + f.b.Json();
            if (!f.details.isEmpty())
                entry += ",\"details\":" + JsonList(f.details);
            entry += '}';
        }
    } else {
        // The text form is "~  key", then one line per field. A field with details gets one line
        // per detail; otherwise it reads as "hp: 10 → 12".
        QString text = QStringLiteral("~  %1\n").arg(r.key);
        for (const FieldDifference& f : r.fields) {
            const QString name = m_titles && !f.title.isEmpty()
                                     ? QStringLiteral("%1 (%2)").arg(ShownName(f.column), Escaped(f.title))
                                     : ShownName(f.column);
            if (f.details.isEmpty())
                text += QStringLiteral("     %1: %2 → %3\n").arg(name, f.a.Display(), f.b.Display());
            else
                for (const QString& d : f.details)
                    text += QStringLiteral("     %1: %2\n").arg(name, Escaped(d));
        }
        entry = text.toUtf8();
    }
    Put(3, entry);
}

void DiffWriter::EndTable()
{
    const TableComparison& t = m_table;
    // A table differs when it is on one side only, has column or schema differences, or produced
    // any row entry.
    const bool differs = t.inA != t.inB || !t.columnsOnlyInA.isEmpty() || !t.columnsOnlyInB.isEmpty() ||
                         !t.schemaDifferences.isEmpty() || m_counts[0] + m_counts[1] + m_counts[2] + m_counts[3] > 0;
    m_differs = m_differs || differs;
    QByteArray head;
    // The database entry is the one table with no row parts; the early return below skips them.
    if (t.database && m_json) {
        head = (m_tables ? ",\n" : "\n") + QByteArray("  {\"database\":true,\"schema\":") +
               JsonList(t.schemaDifferences) + '}';
    } else if (t.database) {
        QString line = QStringLiteral("== database: differs\n");
        for (const QString& d : t.schemaDifferences)
            line += QStringLiteral("   %1\n").arg(d);
        head = line.toUtf8();
    } else if (m_json) {
        // The JSON object is left open here; each part is appended below as ,"name":[…], then the
        // closing brace.
        head = (m_tables ? ",\n" : "\n") + QByteArray("  {\"table\":") + JsonQuote(t.table) +
               ",\"key\":" + JsonList(t.keyColumns) + ",\"in_a\":" + (t.inA ? "true" : "false") +
               ",\"in_b\":" + (t.inB ? "true" : "false") + ",\"columns_only_in_a\":" + JsonList(t.columnsOnlyInA) +
               ",\"columns_only_in_b\":" + JsonList(t.columnsOnlyInB) + ",\"schema\":" + JsonList(t.schemaDifferences);
        if (t.view)
            head += ",\"view\":true";
    } else if (t.view) {
        QString line = QStringLiteral("== %1 (view): ").arg(ShownName(t.table));
        line += !t.inA || !t.inB                ? (t.inA ? QStringLiteral("only in A") : QStringLiteral("only in B"))
                : t.schemaDifferences.isEmpty() ? QStringLiteral("the same")
                                                : QStringLiteral("differs");
        line += u'\n';
        for (const QString& d : t.schemaDifferences)
            line += QStringLiteral("   schema: %1\n").arg(Escaped(d));
        head = line.toUtf8();
    } else {
        // The summary counts come from m_counts, so the text head is written before the spooled
        // lines it counts.
        QString line = QStringLiteral("== %1 (key %2): %3 only in A, %4 only in B, %5 changed")
                           .arg(ShownName(t.table), ShownNames(t.keyColumns).join(u','))
                           .arg(m_counts[0])
                           .arg(m_counts[1])
                           .arg(m_counts[3]);
        if (m_counts[2] > 0)
            line += QStringLiteral(", %1 duplicate keys").arg(m_counts[2]);
        if (!t.inA || !t.inB)
            line += t.inA ? QStringLiteral(" (table only in A)") : QStringLiteral(" (table only in B)");
        line += u'\n';
        if (!t.columnsOnlyInA.isEmpty())
            line += QStringLiteral("   columns only in A: %1\n")
                        .arg(ShownNames(t.columnsOnlyInA).join(QStringLiteral(", ")));
        if (!t.columnsOnlyInB.isEmpty())
            line += QStringLiteral("   columns only in B: %1\n")
                        .arg(ShownNames(t.columnsOnlyInB).join(QStringLiteral(", ")));
        for (const QString& d : t.schemaDifferences)
            line += QStringLiteral("   schema: %1\n").arg(Escaped(d));
        head = line.toUtf8();
    }
    // A short write of the head marks the report as failed; writing goes on, and Finish throws.
    m_failed = m_failed || m_out.write(head) != head.size();
    if (t.database) {
        ++m_tables;
        return;
    }
    static const char* const kParts[] = {"only_in_a", "only_in_b", "duplicates", "changed"};
    for (int part = 0; part < 4; ++part) {
        if (m_json)
            m_failed = m_failed || m_out.write(QByteArray(",\"") + kParts[part] + "\":[") < 0;
        if (auto& spool = m_spools[size_t(part)]) {
            spool->file.seek(0);
            while (!spool->file.atEnd()) {
                // Copied in 1 MiB blocks, so a large spool is never held whole in memory.
                const QByteArray block = spool->file.read(1 << 20);
                if (block.isEmpty())
                    break;
                m_failed = m_failed || m_out.write(block) != block.size();
            }
            // An indented newline comes before the closing bracket only when the part had entries,
            // so an empty part reads [].
            if (m_json)
                m_failed = m_failed || m_out.write("\n  ") < 0;
        }
        if (m_json)
            m_failed = m_failed || m_out.write("]") < 0;
    }
    if (m_json)
        m_failed = m_failed || m_out.write("}") < 0;
    m_spools.clear();
    ++m_tables;
}

void DiffWriter::Finish()
{
    // Closes the JSON array opened by the constructor, then throws if any write to the output
    // failed.
    if (m_json)
        m_failed = m_failed || m_out.write("\n]\n") < 0;
    if (m_failed)
        throw CompareError(QStringLiteral("cannot write the report: %1").arg(m_out.errorString()));
}

QString DiffReport(const std::vector<TableComparison>& tables, bool titles)
{
    // The text report is built in memory, with column titles when titles is set.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DiffWriter writer(buffer, false, titles);
    Replay(tables, writer);
    return QString::fromUtf8(buffer.data());
}

QByteArray DiffJson(const std::vector<TableComparison>& tables)
{
    // JSON is written without column titles.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DiffWriter writer(buffer, true, false);
    Replay(tables, writer);
    return buffer.data();
}

// Builds a FieldDifference for two given values the same way BothSides does, with the table's
// title, flag decoding and AI decoding for the column.
FieldDifference DescribeField(const QString& table, const QString& column, const DiffValue& a, const DiffValue& b)
{
    FieldDifference f;
    f.column = column;
    f.a = a;
    f.b = b;
    f.title = ColumnTitle(table, column);
    f.details = ChangeDetails(FindFlagColumn(table, column), column == QLatin1String("AI"), a, b);
    return f;
}
