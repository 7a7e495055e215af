/*
 * Reads and edits INI text by splitting the whole contents into lines that keep their own line
 * ends, finding a section's body by a case-blind name, and joining the lines back for a write.
 * Each call loads the contents anew: from the open batch's copy while a Batch is active, otherwise
 * from a staged replacement or the file itself. Replace either updates the batch copy and marks it
 * changed, or replaces the file through ReplaceFileContents and throws FileWriteError when that
 * fails. Only the outermost Batch owns the copy; nested ones share it and write nothing
 * themselves.
 */
#include "platform/IniFile.h"

#include "common/TextHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <limits>
#include <optional>

namespace {

// Keeping each line's own ending lets a rewrite reproduce untouched lines exactly, LF-only ends
// and a final line without an end included.
struct Line {
    QByteArray raw;    // the line as stored, without its line end
    QByteArray ending; // "\r\n", "\n" or "" for a last line without one
};

// A missing file reads as empty. When Error is given, an existing file that cannot be read
// (no permission, a directory in its place) sets it: a writer must not take it for empty and
// write the new key alone over every other line.
QByteArray LoadBytes(const QString& path, QString* error)
{
    // Written in an open replacement group: what it will hold.
    if (const QByteArray* staged = ReplacementGroup::StagedContents(path))
        return *staged;
    // A pipe or a device in its place would block the reader for good.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is no error; only an existing one that fails to open sets the reason,
        // with a fallback text when Qt gives none.
        if (error && QFileInfo::exists(path))
            *error = file.errorString().isEmpty() ? QStringLiteral("cannot be read") : file.errorString();
        return {};
    }
    return file.readAll();
}

QList<Line> SplitLines(const QByteArray& data)
{
    QList<Line> lines;
    qsizetype start = 0;
    // Example: "a\r\nb\n" gives {"a","\r\n"} and {"b","\n"}; "a\nb" gives {"a","\n"} and {"b",""}.
    // Empty data gives no lines, and a final newline adds no empty last line.
    while (start < data.size()) {
        qsizetype nl = data.indexOf('\n', start);
        Line line;
        if (nl < 0) {
            line.raw = data.mid(start);
            start = data.size();
        } else {
            qsizetype end = nl;
            // The end > start check keeps the look-back inside this line, and off index -1 when
            // the data begins with a newline.
            if (end > start && data.at(end - 1) == '\r') {
                --end;
                line.ending = "\r\n";
            } else {
                line.ending = "\n";
            }
            line.raw = data.mid(start, end - start);
            start = nl + 1;
        }
        lines.append(line);
    }
    return lines;
}

std::optional<QString> SectionName(const QByteArray& raw)
{
    const QString text = FromAnsi(raw).trimmed();
    if (!text.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = text.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    // Text after the first ']' is ignored: "[Main] ; note" names "Main", and "[]" gives an empty
    // name.
    return text.mid(1, close - 1).trimmed();
}

bool IsComment(const QByteArray& raw)
{
    return FromAnsi(raw).trimmed().startsWith(u';');
}

// Key and value of a "key=value" line, or nothing for other lines.
std::optional<std::pair<QString, QString>> KeyValue(const QByteArray& raw)
{
    if (IsComment(raw))
        return std::nullopt;
    const QString text = FromAnsi(raw);
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    // The split is at the first '=', so a value may contain more of them; one matching pair of
    // outer quotes is removed, e.g. key = "a=b" gives key and a=b.
    QString value = text.mid(eq + 1).trimmed();
    if (value.size() >= 2 &&
        ((value.startsWith(u'"') && value.endsWith(u'"')) || (value.startsWith(u'\'') && value.endsWith(u'\''))))
        value = value.mid(1, value.size() - 2);
    return std::make_pair(text.left(eq).trimmed(), value);
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index range [first, last) of the body of the first section with this name, or -1.
std::pair<qsizetype, qsizetype> FindSection(const QList<Line>& lines, const QString& section)
{
    // Only the first matching section counts; a later section of the same name is never read or
    // written. Its body runs up to the next line that parses as a section header, or to the end.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i].raw);
        if (name && SameName(*name, section)) {
            qsizetype j = i + 1;
            while (j < lines.size() && !SectionName(lines[j].raw))
                ++j;
            return {i + 1, j};
        }
    }
    return {-1, -1};
}

} // namespace

QByteArray IniFile::Contents(QString* error) const
{
    // While a batch is open, reads and writes see its copy, and the error pointer is left
    // untouched.
    return m_batch ? *m_batch : LoadBytes(m_path, error);
}

void IniFile::Replace(const QByteArray& data)
{
    // Inside a batch the file stays as it is; only the copy changes, and the flag tells Commit to
    // write it.
    if (m_batch) {
        *m_batch = data;
        m_batchChanged = true;
        return;
    }
    QString reason;
    if (!ReplaceFileContents(m_path, data, &reason))
        throw FileWriteError(QStringLiteral("Unable to write to %1: %2").arg(m_path, reason));
}

// m_owns is fixed before anything is loaded, so only the outermost batch reads the file and later
// commits or discards the copy.
IniFile::Batch::Batch(IniFile& file) : m_file(file), m_owns(!file.m_batch)
{
    // Inside another batch: that one writes.
    if (!m_owns)
        return;
    QString error;
    QByteArray contents = file.Contents(&error);
    // An existing file that cannot be read stops the batch before any write, rather than starting
    // from empty contents that would wipe every other key.
    if (!error.isEmpty())
        throw FileWriteError(QStringLiteral("Unable to write to %1: %2").arg(file.m_path, error));
    file.m_batch = std::move(contents);
    file.m_batchChanged = false;
}

IniFile::Batch::~Batch()
{
    // Without Commit the copy is simply dropped, so none of the batch's writes reach the file.
    if (m_owns)
        m_file.m_batch.reset();
}

void IniFile::Batch::Commit()
{
    if (!m_owns || !m_file.m_batch)
        return;
    // The copy is taken and the batch closed before writing, so Replace goes to the file rather
    // than back into the copy; a failed write still leaves the batch closed.
    const QByteArray data = *m_file.m_batch;
    const bool changed = m_file.m_batchChanged;
    m_file.m_batch.reset();
    // A batch that only read writes nothing.
    if (changed)
        m_file.Replace(data);
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const QList<Line> lines = SplitLines(Contents());
    const auto [first, last] = FindSection(lines, section);
    if (first < 0)
        return defaultValue;
    for (qsizetype i = first; i < last; ++i) {
        const auto kv = KeyValue(lines[i].raw);
        if (kv && SameName(kv->first, key))
            return kv->second;
    }
    return defaultValue;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    const qint64 value = TextToInt64Def(ReadString(section, key, QString()), defaultValue);
    // Values outside the int range give the default instead of a truncated number, e.g. 3000000000
    // returns defaultValue.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return defaultValue;
    return static_cast<int>(value);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    // Any nonzero integer reads as true; the default is passed on as 1 or 0.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QStringList IniFile::ReadSections() const
{
    QStringList names;
    for (const Line& line : SplitLines(Contents())) {
        if (const auto name = SectionName(line.raw))
            names.append(*name);
    }
    return names;
}

QStringList IniFile::ReadSectionKeys(const QString& section) const
{
    QStringList keys;
    const QList<Line> lines = SplitLines(Contents());
    const auto [first, last] = FindSection(lines, section);
    // Testing first >= 0 in the loop condition makes a missing section give an empty list.
    for (qsizetype i = first; first >= 0 && i < last; ++i) {
        if (const auto kv = KeyValue(lines[i].raw))
            keys.append(kv->first);
    }
    return keys;
}

bool IniFile::SectionExists(const QString& section) const
{
    return FindSection(SplitLines(Contents()), section).first >= 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    QString readError;
    // An unreadable existing file stops the write, so it is never replaced by a file that holds
    // only this key.
    QList<Line> lines = SplitLines(Contents(&readError));
    if (!readError.isEmpty())
        throw FileWriteError(QStringLiteral("Unable to write to %1: %2").arg(m_path, readError));
    // The new line is key=value with no spaces around '='; characters outside code page 936 become
    // '?'.
    const QByteArray newLine = ToAnsi(key) + '=' + ToAnsi(value);
    const auto [first, last] = FindSection(lines, section);
    bool done = false;
    if (first >= 0) {
        for (qsizetype i = first; i < last; ++i) {
            const auto kv = KeyValue(lines[i].raw);
            if (kv && SameName(kv->first, key)) {
                // Only the text is replaced; the line keeps its original ending, and the other
                // lines keep their bytes.
                lines[i].raw = newLine;
                done = true;
                break;
            }
        }
        if (!done) {
            // After the last non-blank line of the section, so blank separators stay below.
            qsizetype at = last;
            while (at > first && lines[at - 1].raw.trimmed().isEmpty())
                --at;
            // A line without an ending gets CR LF first, or the new key would be joined onto it.
            if (at > 0 && lines[at - 1].ending.isEmpty())
                lines[at - 1].ending = "\r\n";
            lines.insert(at, Line{newLine, "\r\n"});
            done = true;
        }
    }
    if (!done) {
        // No such section: it is appended at the end with the key, after the old last line is
        // given an ending.
        if (!lines.isEmpty() && lines.last().ending.isEmpty())
            lines.last().ending = "\r\n";
        lines.append(Line{'[' + ToAnsi(section) + ']', "\r\n"});
        lines.append(Line{newLine, "\r\n"});
    }

    QByteArray data;
    for (const Line& line : lines)
        data += line.raw + line.ending;
    Replace(data);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    // Stored as 1 or 0, the form ReadBool reads back.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
