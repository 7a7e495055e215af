#include "ledgerhand/transfer/DelimitedText.h"

#include <QBuffer>
#include <algorithm>

#include "common/TextHelpers.h"
#include "ledgerhand/database/TextConversion.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The shortest text that reads back as the same double: 15 digits would round
// 0.30000000000000004 to 0.3 and 9007199254740993 to 9.00719925474099e+15.
QByteArray FloatText(double d)
{
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

// Base64 of an empty blob is no text at all, as NULL is written: "====" (one group of
// padding, which Base64 decoders read as no bytes) keeps the two apart.
QByteArray BlobText(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArrayLiteral("====") : Base64Lines(bytes);
}

// "第 3 行（Idx=7）": the row in the order written and its first field.
QString RowName(qint64 row, const QString& firstField, const QString& firstValue)
{
    return QString::fromUtf8("第 %1 行（%2=%3）").arg(row).arg(firstField, firstValue);
}

// "U+20AC（€）": each character also by its number, since some (U+FEFF) are invisible.
QString CharacterList(const QString& characters)
{
    QStringList out;
    for (qsizetype i = 0; i < characters.size();) {
        const char32_t c = characters[i].isHighSurrogate() && i + 1 < characters.size()
                               ? QChar::surrogateToUcs4(characters[i], characters[i + 1])
                               : characters[i].unicode();
        const qsizetype n = c > 0xFFFF ? 2 : 1;
        out.append(QStringLiteral("U+%1（%2）")
                       .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'), characters.mid(i, n)));
        i += n;
    }
    return out.join(QStringLiteral(", "));
}

// One value on its way into the file, with what it takes to name it when it is refused.
class ValueWriter {
public:
    ValueWriter(const TableDataSet& table, char separator) : m_table(table), m_separator(separator) {}

    // The value as the file holds it; storage is the value's SQLite storage class and data
    // its text (UTF-8), its bytes, or its number's text. Raises ExportValueError for a value
    // an import would not give back as it is: nothing is written then.
    QByteArray Write(int storage, const QByteArray& data, int field, bool blobField,
                     const std::function<QString()>& row)
    {
        if (storage == SQLITE_NULL)
            return {};
        if (blobField) {
            QByteArray value = BlobText(data); // whatever the storage class: its bytes
            if (value.contains(m_separator))
                RefuseSeparator(row(), field);
            return value;
        }
        // The file has no mark for a blob among text: it would come back as its Base64 text.
        if (storage == SQLITE_BLOB)
            Refuse(row(), field,
                   QString::fromUtf8("存的是 BLOB，而这个字段不是 BLOB 字段：导入后它会变成 Base64 文字"));
        if (data.contains(m_separator) || data.contains('\r') || data.contains('\n'))
            RefuseSeparator(row(), field);
        // A number field takes what the import's own check of the field takes ('abc', 1.5 or
        // a number out of its range in an INTEGER field would refuse the whole import).
        const FieldType type = m_table.Fields()[size_t(field)].type;
        if (type == FieldType::Integer || type == FieldType::Float) {
            try {
                static_cast<void>(m_table.ConvertFor(field, QVariant(QString::fromUtf8(data))));
            } catch (const DbError& e) {
                QString why = e.Message();
                if (why.endsWith(u'。'))
                    why.chop(1);
                Refuse(row(), field, QString::fromUtf8("导入时会被拒绝：%1").arg(why));
            }
        }
        if (storage != SQLITE_TEXT)
            return data;
        // The import refuses a line holding a NUL.
        if (data.contains('\0'))
            Refuse(row(), field, QString::fromUtf8("含有 NUL 字符：这样的文件不能导入"));
        if (std::all_of(data.cbegin(), data.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return data;
        // Decoded as stored: a leading U+FEFF is a character of the value, not a mark to drop.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(data);
        if (utf8.hasError())
            Refuse(row(), field, QString::fromUtf8("含有不是 UTF-8 文字的字节：导出的文字会和它不同"));
        // What code page 936 lacks would be written as "?".
        QByteArray ansi = ToAnsi(text);
        if (FromAnsi(ansi) != text)
            Refuse(row(), field,
                   QString::fromUtf8("含有游戏使用的中文代码页(936)里没有的字符 %1：文件里只能写成“?”")
                       .arg(CharacterList(CharactersOutsideAnsi(text))));
        return ansi;
    }

private:
    [[noreturn]] void RefuseSeparator(const QString& row, int field) const
    {
        const QString shown = m_separator == '\t' ? QStringLiteral("TAB") : QString(QChar::fromLatin1(m_separator));
        throw ExportValueError(QString::fromUtf8("表 %1 %2的字段 %3 含有分隔符“%4”或换行：这样的文件导入时会被切错。"
                                                 "没有导出（换一个分隔符）。")
                                   .arg(m_table.TableName(), row, m_table.Fields()[size_t(field)].name, shown));
    }
    [[noreturn]] void Refuse(const QString& row, int field, const QString& why) const
    {
        throw ExportValueError(QString::fromUtf8("表 %1 %2的字段 %3 %4。没有导出。")
                                   .arg(m_table.TableName(), row, m_table.Fields()[size_t(field)].name, why));
    }
    const TableDataSet& m_table;
    char m_separator;
};

// Where the export writes: a regular file (or a new name) under a temporary name, replaced
// only once whole; a device or a pipe ("-" is standard output) straight, since it cannot be
// replaced (renaming over it would put a plain file in its place). Every write, the last
// flush and the sync are checked before the file is replaced.
class ExportTarget {
public:
    explicit ExportTarget(const QString& path) : m_path(path)
    {
        const QFileInfo info(path);
        bool opened = false;
        if (path == QLatin1String("-")) {
            auto file = std::make_unique<QFile>();
            opened = file->open(stdout, QIODevice::WriteOnly);
            m_file = std::move(file);
        } else if (info.exists() && !info.isFile()) {
            auto file = std::make_unique<QFile>(path);
            opened = file->open(QIODevice::WriteOnly);
            m_file = std::move(file);
        } else {
            // A file its owner made read-only is not replaced (as cp leaves it), also for root.
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                 ::access(QFile::encodeName(path).constData(), W_OK) != 0))
                throw FileWriteError(QStringLiteral("%1 is read-only: nothing written").arg(path));
            auto file = std::make_unique<QSaveFile>(path);
            opened = file->open(QIODevice::WriteOnly);
            m_save = file.get();
            m_file = std::move(file);
        }
        if (!opened)
            Fail();
    }
    void Write(const QByteArray& bytes)
    {
        QString reason;
        if (!WriteWhole(*m_file, bytes, &reason))
            Fail(reason);
    }
    void Finish()
    {
        if (m_save) {
            QString reason;
            if (!CommitSaveFile(*m_save, &reason))
                Fail(reason);
            return;
        }
        if (!m_file->flush())
            Fail();
        m_file->close();
        if (m_file->error() != QFileDevice::NoError)
            Fail();
    }

private:
    [[noreturn]] void Fail() const { Fail(m_file->errorString()); }
    [[noreturn]] void Fail(const QString& reason) const
    {
        if (m_path == QLatin1String("-")) {
            // Said once, here: what stays in the buffer is not written again at exit.
            __fpurge(stdout);
            std::clearerr(stdout);
            throw FileWriteError(QStringLiteral("cannot write to standard output: %1").arg(reason));
        }
        // Whatever is written so far is never renamed over the file.
        if (m_save)
            m_save->cancelWriting();
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(m_path, reason));
    }
    QString m_path;
    std::unique_ptr<QFileDevice> m_file;
    QSaveFile* m_save = nullptr;
};

bool Base64Characters(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
               c == u'/' || c == u'=';
    });
}

// True when a line may end inside a blob value that the export broke into lines of 76
// characters: it ends, before every field has its value, in a blob value of whole lines.
bool MayContinue(const QString& line, QChar separator, const std::vector<FieldType>& types)
{
    const qsizetype values = line.count(separator) + 1;
    if (values > qsizetype(types.size()) || types[size_t(values - 1)] != FieldType::Blob)
        return false;
    const qsizetype start = line.lastIndexOf(separator) + 1;
    const qsizetype length = line.size() - start;
    return length > 0 && length % 76 == 0 && Base64Characters(QStringView(line).mid(start));
}

// The next line goes on the blob value only when it starts with a Base64 piece (whole groups
// of 4) and the row joined has no more values than fields: a row of its own (a short row may
// end in a 76-character value) has more.
bool ContinuesWith(const QString& line, const QString& next, QChar separator, qsizetype fields)
{
    const qsizetype cut = next.indexOf(separator);
    const QStringView piece = QStringView(next).left(cut < 0 ? next.size() : cut);
    return !piece.isEmpty() && piece.size() % 4 == 0 && Base64Characters(piece) &&
           line.count(separator) + next.count(separator) + 1 <= fields;
}
} // namespace

const std::vector<SeparatorInfo>& SeparatorChoices()
{
    static const std::vector<SeparatorInfo> choices{{SeparatorChoice::Semicolon, "分号（；）", ';'},
                                                    {SeparatorChoice::Comma, "逗号（，）", ','},
                                                    {SeparatorChoice::Tab, "TAB", '\t'},
                                                    {SeparatorChoice::Other, "其它符号", 0}};
    return choices;
}

QChar SeparatorCharacter(SeparatorChoice choice, const QString& typed)
{
    if (choice == SeparatorChoice::Other)
        return typed.isEmpty() ? QChar() : typed[0];
    return QChar::fromLatin1(SeparatorChoices()[size_t(choice)].character);
}

QString ExportTargetPath(const QString& chosen)
{
    QString upper;
    for (QChar c : chosen)
        upper += (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 32) : c;
    return upper.contains(QLatin1String(".TXT")) ? chosen : chosen + QStringLiteral(".txt");
}

QByteArray ExportValue(const QVariant& value, bool blobField)
{
    if (value.isNull())
        return {};
    if (blobField)
        return BlobText(value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8());
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QByteArray::number(value.toLongLong());
    case QMetaType::Double:
        return FloatText(value.toDouble());
    case QMetaType::QByteArray:
        return BlobText(value.toByteArray());
    default:
        return ToAnsi(value.toString());
    }
}

QByteArray TitleLine(const QStringList& names, char separator)
{
    return ';' + ToAnsi(names.join(QChar::fromLatin1(separator))) + "\r\n";
}

ExportOutcome ExportRowsToFile(const TableDataSet& table, const std::vector<int>* rows, const QString& path,
                               const ExportOptions& options, const Progress& advance)
{
    auto step = [&](int n) {
        if (advance)
            advance(n);
    };
    ExportTarget file(path);
    const int fields = int(table.Fields().size());
    std::vector<bool> blob;
    for (const FieldDef& f : table.Fields())
        blob.push_back(f.type == FieldType::Blob);
    QByteArray buffer;
    buffer.reserve(1 << 20);
    if (options.titles) {
        step(1);
        buffer += TitleLine(table.FieldNames(), options.separator);
        step(fields);
    }
    auto flush = [&](bool force) {
        if (force || buffer.size() >= (1 << 20)) {
            file.Write(buffer);
            buffer.clear();
        }
    };
    const QString firstField = fields > 0 ? table.Fields()[0].name : QString();
    ExportOutcome outcome;
    ValueWriter writer(table, options.separator);
    qint64 written = 0;
    // One row's values: storage class and data as ValueWriter takes them.
    auto writeRow = [&](const auto& storage, const auto& data, const std::function<QString()>& first) {
        ++written;
        const auto name = [&] { return RowName(written, firstField, first()); };
        for (int k = 0; k < fields; ++k) {
            if (k > 0)
                buffer += options.separator;
            const int type = storage(k);
            buffer += writer.Write(type, data(k, type), k, blob[size_t(k)], name);
            if (blob[size_t(k)] && type != SQLITE_BLOB && type != SQLITE_NULL) {
                if (outcome.textAsBlob.size() < 100)
                    outcome.textAsBlob.push_back(
                        QString::fromUtf8("%1的字段 %2").arg(name(), table.Fields()[size_t(k)].name));
                ++outcome.textAsBlobCount;
            }
        }
        buffer += "\r\n";
        flush(false);
    };
    if (!rows) {
        table.ForEachRow([&](const RowView& row) {
            writeRow([&](int k) { return row.Type(k); },
                     [&](int k, int type) {
                         switch (type) {
                         case SQLITE_INTEGER:
                             return QByteArray::number(row.Integer(k));
                         case SQLITE_FLOAT:
                             return FloatText(row.Float(k));
                         case SQLITE_BLOB:
                             return row.Bytes(k);
                         default:
                             return row.Utf8(k);
                         }
                     },
                     [&] { return QString::fromUtf8(row.Utf8(0)); });
            step(1);
        });
    } else {
        for (size_t i = 0; i < rows->size(); ++i) {
            const std::vector<QVariant> values = table.Row((*rows)[i]);
            const auto storage = [&](int k) {
                const QVariant& v = values[size_t(k)];
                switch (v.typeId()) {
                case QMetaType::LongLong:
                case QMetaType::Int:
                    return SQLITE_INTEGER;
                case QMetaType::Double:
                    return SQLITE_FLOAT;
                case QMetaType::QByteArray:
                    return SQLITE_BLOB;
                default:
                    return v.isNull() ? SQLITE_NULL : SQLITE_TEXT;
                }
            };
            writeRow(
                storage,
                [&](int k, int type) {
                    const QVariant& v = values[size_t(k)];
                    switch (type) {
                    case SQLITE_INTEGER:
                        return QByteArray::number(v.toLongLong());
                    case SQLITE_FLOAT:
                        return FloatText(v.toDouble());
                    case SQLITE_BLOB:
                        return v.toByteArray();
                    default:
                        return v.toString().toUtf8();
                    }
                },
                [&] { return values.empty() ? QString() : values[0].toString(); });
            if (i + 1 < rows->size())
                step(1);
        }
    }
    buffer += "\r\n";
    flush(true);
    file.Finish();
    step(1);
    return outcome;
}

QString TextAsBlobText(const QString& where)
{
    return QString::fromUtf8(
               "%1存的不是 BLOB 而是文字或数字，文件只能写出它的字节（Base64）：导入后它是 BLOB，字节不变。")
        .arg(where);
}

bool StartsAsComment(const QString& line)
{
    return line.startsWith(u';');
}

CommentRule TableCommentRule(QChar separator, const QStringList& tableFields, const std::vector<FieldType>& types)
{
    const qsizetype fields = tableFields.size();
    return [separator, tableFields, fields, types](const QString& line) {
        if (!line.startsWith(u';'))
            return false;
        if (line.count(separator) != fields - 1)
            return separator != u';' || qsizetype(types.size()) != fields || !MayContinue(line, separator, types);
        // With another separator the title line has the same number of them as a row.
        const QStringList names = line.mid(1).split(separator);
        for (qsizetype i = 0; i < fields; ++i)
            if (i >= names.size() || names[i].compare(tableFields[i], Qt::CaseInsensitive) != 0)
                return false;
        return true;
    };
}

QStringList LoadImportText(const QByteArray& file, const CommentRule& isComment)
{
    // One reader of the rules, whole file or block by block.
    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    ImportLineReader reader(buffer);
    reader.SetCommentRule(isComment);
    QStringList lines;
    QString line;
    while (reader.Next(line))
        lines.append(line);
    return lines;
}

QStringList ImportValues(const QString& line, QChar separator, int count)
{
    QStringList values;
    const QString sep(separator);
    int position = 1;
    for (int k = 0; k < count; ++k)
        values.append(CutField(line, sep, position));
    return values;
}

ImportLineReader::ImportLineReader(QIODevice& device, qint64 blockSize, qint64 maxLineBytes)
    : m_device(device), m_blockSize(std::max<qint64>(blockSize, 4)), m_maxLine(maxLineBytes)
{
}

bool ImportLineReader::Fill()
{
    if (m_end)
        return false;
    QByteArray block = m_device.read(m_blockSize);
    if (block.isEmpty()) {
        m_end = true;
        return false;
    }
    m_read += block.size();
    const bool first = m_mode == Mode::Unknown;
    if (m_mode == Mode::Unknown) {
        ChooseEncoding(block);
        if (m_mode == Mode::Utf8 && block.startsWith("\xEF\xBB\xBF"))
            block.remove(0, 3);
    }
    // What was taken goes, the rest grows at its end: a line of any length is read in
    // linear time (and searched for its end once).
    if (m_mode == Mode::Wide) {
        m_chars.remove(0, m_charPos);
        m_scan = std::max<qsizetype>(m_scan - m_charPos, 0);
        m_charPos = 0;
        // Decoded by hand: a half surrogate pair stays as it is for the line check to name,
        // and an odd byte waits for its partner (an odd last byte is an error).
        if (first)
            block.remove(0, 2);
        block.prepend(m_oddByte);
        m_oddByte.clear();
        if (block.size() % 2 != 0) {
            m_oddByte = block.right(1);
            block.chop(1);
        }
        const qsizetype have = m_chars.size();
        m_chars.resize(have + block.size() / 2);
        QChar* out = m_chars.data() + have;
        const auto* in = reinterpret_cast<const unsigned char*>(block.constData());
        for (qsizetype i = 0; i + 1 < block.size(); i += 2)
            *out++ = QChar(char16_t(m_bigEndian ? (in[i] << 8) | in[i + 1] : (in[i + 1] << 8) | in[i]));
    } else {
        m_bytes.remove(0, m_bytePos);
        m_scan = std::max<qsizetype>(m_scan - m_bytePos, 0);
        m_bytePos = 0;
        m_bytes += block;
    }
    return true;
}

namespace {
// A strict UTF-8 check that can be fed in pieces (no overlong forms, no surrogates).
class Utf8Check {
public:
    void Feed(const char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size && !m_bad; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (m_need > 0) {
                if (c < m_low || c > m_high) {
                    m_bad = true;
                    return;
                }
                m_low = 0x80;
                m_high = 0xBF;
                m_code = (m_code << 6) | (c & 0x3F);
                if (--m_need == 0 && m_carried && !CarriedByCodePage(m_code))
                    m_carried = false;
                continue;
            }
            if (c < 0x80)
                continue;
            m_nonAscii = true;
            if (c >= 0xC2 && c <= 0xDF) {
                m_need = 1;
                m_code = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                m_need = 2;
                m_code = c & 0x0F;
                m_low = c == 0xE0 ? 0xA0 : 0x80;
                m_high = c == 0xED ? 0x9F : 0xBF;
            } else if (c >= 0xF0 && c <= 0xF4) {
                m_need = 3;
                m_code = c & 0x07;
                m_low = c == 0xF0 ? 0x90 : 0x80;
                m_high = c == 0xF4 ? 0x8F : 0xBF;
            } else {
                m_bad = true;
            }
        }
    }
    // Valid so far; a character cut at the end counts as valid unless whole is asked.
    [[nodiscard]] bool Valid(bool whole) const { return !m_bad && (!whole || m_need == 0); }
    [[nodiscard]] bool NonAscii() const { return m_nonAscii; }
    // Every character read so far is one that code page 936 carries (the text is stored
    // through it).
    [[nodiscard]] bool Carried() const { return m_carried; }

private:
    static bool CarriedByCodePage(char32_t code)
    {
        if (code > 0xFFFF)
            return false;
        // 0 not yet asked, 1 carried, 2 not
        thread_local std::vector<unsigned char> known(0x10000, 0);
        unsigned char& k = known[code];
        if (k == 0) {
            const QString one{QChar(char16_t(code))};
            k = FromAnsi(ToAnsi(one)) == one ? 1 : 2;
        }
        return k == 1;
    }
    char32_t m_code = 0;
    bool m_carried = true;
    int m_need = 0;
    unsigned char m_low = 0x80, m_high = 0xBF;
    bool m_bad = false, m_nonAscii = false;
};

// Code page 936 fed in pieces: clean (every lead byte has its trail byte), and whether every
// two-byte character lies in the GB2312 area (lead 0xA1-0xF7, trail 0xA1-0xFE) where
// written Chinese lies; UTF-8 read as code page 936 seldom does.
class GbkCheck {
public:
    void Feed(const char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size && m_clean; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (m_lead != 0) {
                if (c < 0x40 || c == 0x7F || c == 0xFF)
                    m_clean = false;
                m_gb2312 = m_gb2312 && m_lead >= 0xA1 && m_lead <= 0xF7 && c >= 0xA1 && c <= 0xFE;
                m_lead = 0;
            } else if (c >= 0x81 && c <= 0xFE) {
                m_lead = c;
            } else if (c >= 0x80) {
                m_gb2312 = false;
            }
        }
    }
    [[nodiscard]] bool CleanGb2312(bool whole) const { return m_clean && m_gb2312 && (!whole || m_lead == 0); }

private:
    unsigned char m_lead = 0;
    bool m_clean = true, m_gb2312 = true;
};

bool CleanUtf8(const QByteArray& bytes)
{
    Utf8Check check;
    check.Feed(bytes.constData(), bytes.size());
    return check.Valid(true);
}

// Code page 936 as Windows reads it: a lead byte 0x81-0xFE and a trail byte 0x40-0xFE (not
// 0x7F) make a character; a pair that names no character decodes to U+FFFD.
bool CleanGbk(const QByteArray& bytes, const QString& decoded)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x81 || c == 0xFF)
            continue;
        const auto t = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (t < 0x40 || t == 0x7F || t == 0xFF)
            return false;
        ++i;
    }
    return !decoded.contains(QChar(0xFFFD));
}

// Finds the next line end in [from, size) of a buffer of bytes or characters: its position
// and length (2 for CR LF), or -1 when none is certain yet (none, or a CR that may be
// followed by an LF in the next block).
template <class Buffer> qsizetype LineEnd(const Buffer& buffer, qsizetype from, bool end, int& length)
{
    for (qsizetype i = from; i < buffer.size(); ++i) {
        const auto c = buffer.at(i);
        if (c == '\n') {
            length = 1;
            return i;
        }
        if (c == '\r') {
            if (i + 1 == buffer.size() && !end)
                return -1;
            length = i + 1 < buffer.size() && buffer.at(i + 1) == '\n' ? 2 : 1;
            return i;
        }
    }
    return -1;
}
} // namespace

bool ImportLineReader::NextRaw(QString& line)
{
    if (m_mode == Mode::Unknown && !Fill())
        return false;
    for (;;) {
        int length = 0;
        const bool wide = m_mode == Mode::Wide;
        const qsizetype pos = wide ? m_charPos : m_bytePos;
        const qsizetype size = wide ? m_chars.size() : m_bytes.size();
        const qsizetype from = std::max(pos, m_scan);
        qsizetype at = wide ? LineEnd(m_chars, from, m_end, length) : LineEnd(m_bytes, from, m_end, length);
        // A line is never longer than the limit: refused before it is read whole.
        if ((at < 0 ? size : at) - pos > (wide ? m_maxLine / 2 : m_maxLine))
            throw ImportTextError(QString::fromUtf8("第 %1 行超过 %2 MB，不是一行数据；没有导入任何数据。")
                                      .arg(m_lineNo + 1)
                                      .arg(m_maxLine >> 20));
        if (at < 0) // searched up to the end (less a CR that may be followed by an LF)
            m_scan = std::max(pos, size - 1);
        if (at < 0 && Fill())
            continue;
        if (at < 0) // at the end now: a CR that was waiting for the next block ends its line
            at = wide ? LineEnd(m_chars, m_charPos, true, length) : LineEnd(m_bytes, m_bytePos, true, length);
        m_scan = 0;
        ++m_lineNo;
        if (wide) {
            const qsizetype stop = at >= 0 ? at : m_chars.size();
            line = m_chars.mid(m_charPos, stop - m_charPos);
            m_charPos = at >= 0 ? at + length : m_chars.size();
            if (at < 0 && !m_oddByte.isEmpty())
                throw ImportTextError(
                    QString::fromUtf8("第 %1 行：UTF-16 文件的字节数是奇数，最后一个字节不成字符；没有导入任何数据。")
                        .arg(m_lineNo));
            CheckWideLine(line);
            // The last line has no line end; an empty rest opens no line.
            if (at < 0 && line.isEmpty())
                --m_lineNo;
            return at >= 0 || !line.isEmpty();
        }
        const qsizetype stop = at >= 0 ? at : m_bytes.size();
        const qsizetype start = m_bytePos;
        const QByteArray bytes = m_bytes.mid(m_bytePos, stop - m_bytePos);
        m_bytePos = at >= 0 ? at + length : m_bytes.size();
        if (at < 0 && bytes.isEmpty()) {
            --m_lineNo;
            return false;
        }
        if (m_pending && !std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c >= 0; })) {
            // Decided by this line and what follows it in the block: the lines before were ASCII.
            Utf8Check check;
            GbkCheck gbk;
            check.Feed(m_bytes.constData() + start, m_bytes.size() - start);
            gbk.Feed(m_bytes.constData() + start, m_bytes.size() - start);
            Decide(check.Valid(m_end), check.Carried(), gbk.CleanGb2312(m_end));
            m_pending = false;
        }
        // CR and LF are never part of a GBK or UTF-8 character: cutting bytes is safe.
        const bool utf8 = m_mode == Mode::Utf8;
        line = utf8 ? QString::fromUtf8(bytes) : FromAnsi(bytes);
        if (utf8 ? !CleanUtf8(bytes) : !CleanGbk(bytes, line))
            throw ImportTextError(QString::fromUtf8("第 %1 行不是有效的%2文字（文件按%2读取）；没有导入任何数据。")
                                      .arg(m_lineNo)
                                      .arg(utf8 ? QStringLiteral("UTF-8") : QString::fromUtf8("中文代码页(936)")));
        // A file chosen as code page 936 because some line is not UTF-8: a UTF-8 line beside
        // it would pass as (wrong) Chinese. Refused when the line on its own would be read as
        // UTF-8 (the file's own rule): code page 936 text is seldom valid UTF-8 whose
        // characters the code page can store (about one two-character name in 10,000).
        if (!utf8 && m_forced == Mode::Unknown && !m_ambiguous) {
            Utf8Check check;
            GbkCheck gbk;
            check.Feed(bytes.constData(), bytes.size());
            gbk.Feed(bytes.constData(), bytes.size());
            if (check.Valid(true) && check.NonAscii() && (check.Carried() || !gbk.CleanGb2312(true)))
                throw ImportTextError(
                    QString::fromUtf8(
                        "第 %1 行是 UTF-8 文字，而文件按中文代码页(936)读取：编码混用 (mixed encodings)；没有导入任何数据。")
                        .arg(m_lineNo));
        }
        return true;
    }
}

void ImportLineReader::ChooseEncoding(const QByteArray& block)
{
    // The mark is at the start of the first block (a block is never shorter than it).
    if (block.startsWith("\xEF\xBB\xBF")) {
        m_mode = Mode::Utf8;
        return;
    }
    if (block.startsWith("\xFF\xFE") || block.startsWith("\xFE\xFF")) {
        m_mode = Mode::Wide;
        m_bigEndian = block.startsWith("\xFE\xFF");
        return;
    }
    if (m_forced != Mode::Unknown) {
        m_mode = m_forced;
        return;
    }
    // No mark: UTF-8 when every byte of the file reads as UTF-8 and some are not ASCII, unless
    // it reads as well as Chinese text of code page 936 (its two-byte characters all in the
    // GB2312 area; short texts of that code page can be valid UTF-8 by chance): then code
    // page 936, and Ambiguous says so. Any other file is code page 936.
    Utf8Check check;
    GbkCheck gbk;
    check.Feed(block.constData(), block.size());
    gbk.Feed(block.constData(), block.size());
    // A pipe is at its end only when a read finds nothing: atEnd says no more for now.
    bool whole = !m_device.isSequential() && m_device.atEnd();
    if (!m_device.isSequential() && !whole && check.Valid(false)) {
        const qint64 resume = m_device.pos();
        QByteArray more;
        while (check.Valid(false) && !(more = m_device.read(m_blockSize)).isEmpty()) {
            check.Feed(more.constData(), more.size());
            gbk.Feed(more.constData(), more.size());
        }
        whole = m_device.atEnd();
        if (!m_device.seek(resume))
            throw ImportTextError(QString::fromUtf8("无法重新读取导入文件：%1").arg(m_device.errorString()));
    }
    Decide(check.Valid(whole) && check.NonAscii(), check.Carried(), gbk.CleanGb2312(whole));
    // A pipe whose first block is plain ASCII is decided at its first line that is not: its
    // first block alone would call any such input code page 936.
    m_pending = !whole && m_device.isSequential() && check.Valid(false) && !check.NonAscii();
}

void ImportLineReader::Decide(bool utf8, bool carried, bool gb2312)
{
    // Valid UTF-8 is read as UTF-8: Chinese text of code page 936 seldom is valid UTF-8 (and
    // --encoding gbk reads it so). Only when its UTF-8 reading holds characters that the code
    // page cannot store while it reads as clean GB2312 Chinese is it code page 936.
    m_ambiguous = utf8 && gb2312;
    m_mode = utf8 && (carried || !gb2312) ? Mode::Utf8 : Mode::Ansi;
}

void ImportLineReader::CheckWideLine(const QString& line) const
{
    bool ascii = line.isEmpty();
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        ascii = ascii || c.unicode() < 0x80;
        if (c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            throw ImportTextError(
                QString::fromUtf8("第 %1 行有半个 UTF-16 代理对（U+%2），不是有效的 UTF-16 文字；没有导入任何数据。")
                    .arg(m_lineNo)
                    .arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    // Bytes of an 8-bit text after a UTF-16 mark pair up into characters above U+00FF only:
    // not one separator, digit or line end.
    if (!ascii)
        throw ImportTextError(QString::fromUtf8("第 %1 行没有一个 ASCII 字符：文件开头是 UTF-16 的字节顺序标记，"
                                                "内容却不像 UTF-16 文字；没有导入任何数据。")
                                  .arg(m_lineNo));
}

bool ImportLineReader::KnownEncoding(const QString& name)
{
    ImportLineReader::Mode mode = Mode::Unknown;
    return EncodingMode(name, mode);
}

bool ImportLineReader::EncodingMode(const QString& name, Mode& mode)
{
    if (name.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
        mode = Mode::Utf8;
    else if (name.compare(QLatin1String("gbk"), Qt::CaseInsensitive) == 0 ||
             name.compare(QLatin1String("cp936"), Qt::CaseInsensitive) == 0)
        mode = Mode::Ansi;
    else
        return false;
    return true;
}

bool ImportLineReader::ForceEncoding(const QString& name)
{
    return EncodingMode(name, m_forced);
}

QString ImportLineReader::EncodingName()
{
    if (m_mode == Mode::Unknown)
        Fill();
    return m_mode == Mode::Utf8   ? QStringLiteral("UTF-8")
           : m_mode == Mode::Wide ? QStringLiteral("UTF-16")
                                  : QStringLiteral("GBK");
}

bool ImportLineReader::FromCodePage()
{
    if (m_mode == Mode::Unknown)
        Fill();
    return (m_mode == Mode::Ansi || m_mode == Mode::Unknown) && !m_pending;
}

bool ImportLineReader::Next(QString& line)
{
    while (NextRaw(line)) {
        if (!m_isComment || !m_isComment(line))
            return true;
        if (m_comments.size() < 100)
            m_comments.push_back(m_lineNo);
        ++m_commentCount;
    }
    return false;
}

QString NotCarriedText(const NotCarried& entry)
{
    return QString::fromUtf8("第 %1 行的字符“%2”不在游戏使用的中文代码页(936)里，导入为“?”。")
        .arg(entry.line)
        .arg(entry.characters);
}

ImportOutcome ImportLines(TableDataSet& table, const QStringList& lines, QChar separator, const QStringList& order,
                          Prompt& prompt, const Progress& advance)
{
    qsizetype i = 0;
    return ImportLineSource(
        table,
        [&](QString& line) {
            if (i >= lines.size())
                return false;
            line = lines[i++];
            return true;
        },
        false, separator, order, prompt, advance);
}

namespace {
// The rows of an import source: a line, or a line with the lines that carry on its blob.
class ImportRows {
public:
    ImportRows(const std::function<bool(QString&)>& next, const std::function<qint64()>& lineNumber, QChar separator,
               const std::vector<FieldType>& types)
        : m_next(next), m_lineNumber(lineNumber), m_separator(separator), m_types(types),
          m_hasBlob(std::find(types.begin(), types.end(), FieldType::Blob) != types.end())
    {
    }

    // The export breaks a blob's Base64 after every 76 characters, so its row goes on in the
    // next line while the line ends in a blob value of whole 76-character lines before every
    // field has its value.
    bool Next(QString& raw, const Progress& advance)
    {
        if (!Take(raw))
            return false;
        ++m_count;
        while (m_hasBlob && MayContinue(raw, m_separator, m_types)) {
            QString more;
            if (!Take(more))
                break;
            if (!ContinuesWith(raw, more, m_separator, int(m_types.size()))) {
                m_pending = std::move(more);
                break;
            }
            ++m_count;
            if (advance)
                advance(1);
            raw += more;
        }
        return true;
    }
    // The line of the row just read, as the file counts it.
    [[nodiscard]] qint64 Line() const { return m_lineNumber ? m_lineNumber() - (m_pending ? 1 : 0) : m_count; }

private:
    bool Take(QString& line)
    {
        if (!m_pending)
            return m_next(line);
        line = std::move(*m_pending);
        m_pending.reset();
        return true;
    }

    const std::function<bool(QString&)>& m_next;
    const std::function<qint64()>& m_lineNumber;
    QChar m_separator;
    const std::vector<FieldType>& m_types;
    bool m_hasBlob;
    qint64 m_count = 0;
    // A line read to see whether it goes on a blob value, and found to be a row of its own.
    std::optional<QString> m_pending;
};

// What no line may hold whatever its fields: a NUL (it would cut the value wherever it is
// read as C text), and, where asked, another count of values than of fields.
void CheckLine(const QString& raw, QChar separator, int fields, bool exactFieldCount, qint64 line)
{
    if (raw.contains(QChar(0)))
        throw ImportTextError(QString::fromUtf8("第 %1 行含有 NUL 字符，不能导入；没有导入任何数据。").arg(line));
    const qsizetype given = raw.count(separator) + 1;
    if (exactFieldCount && !raw.isEmpty() && given != fields)
        throw ImportTextError(QString::fromUtf8("第 %1 行有 %2 个值，而导入的字段有 %3 个（分隔符“%4”）；"
                                                "没有导入任何数据。")
                                  .arg(line)
                                  .arg(given)
                                  .arg(fields)
                                  .arg(separator == u'\t' ? QStringLiteral("TAB") : QString(separator)));
}

// The lines pass through the code page, as the file the export writes (plain ASCII, and
// lines read from such a file, come through unchanged); what does not is told, never silently.
QString ThroughCodePage(const QString& raw, bool fromCodePage, qint64 line, ImportOutcome& outcome)
{
    const bool plain =
        fromCodePage || std::all_of(raw.cbegin(), raw.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (plain)
        return raw;
    QString carried = FromAnsi(ToAnsi(raw));
    if (carried != raw) {
        if (outcome.notCarried.size() < 100)
            outcome.notCarried.push_back({line, CharactersOutsideAnsi(raw)});
        ++outcome.notCarriedLines;
    }
    return carried;
}

// A blob field's value: empty is NULL, as the export writes NULL; "====" an empty blob; else
// Base64, whose padding may be left out, but whose bytes must give back the same text: a
// last group of one character (a cut value), bits left over that are not 0, or padding
// inside would be read as other bytes.
QVariant BlobValue(QStringView v, qint64 line, const QString& field)
{
    if (v.isEmpty())
        return {};
    if (v == QLatin1String("===="))
        return QByteArray("");
    // A character outside Latin-1 becomes '?', which no Base64 text holds.
    QByteArray text = v.toLatin1();
    QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    while (text.size() % 4 != 0)
        text += '=';
    if (!bytes || bytes.decoded.toBase64() != text)
        throw ImportTextError(
            QString::fromUtf8("第 %1 行: 字段 %2 的值不是有效的 Base64 文字；没有导入任何数据。").arg(line).arg(field));
    return std::move(*bytes);
}

// The values as CutField gives them (cut at every separator, missing ones empty), each
// made the value its field takes.
void ParseRow(const QString& line, QChar separator, const TableDataSet& table, const std::vector<int>& targets,
              const std::vector<FieldType>& types, qint64 lineNumber, std::vector<QVariant>& row)
{
    const size_t fields = types.size();
    row.clear();
    for (QStringView v : QStringView(line).tokenize(separator)) {
        if (row.size() == fields)
            break;
        const size_t k = row.size();
        switch (types[k]) {
        case FieldType::Blob:
            row.push_back(BlobValue(v, lineNumber, table.Fields()[size_t(targets[k])].name));
            break;
        case FieldType::Integer: {
            bool ok = false;
            const qint64 number = v.trimmed().toLongLong(&ok);
            // Anything but a plain number goes the general way (and its error).
            row.emplace_back(ok ? QVariant(number) : QVariant(v.toString()));
            break;
        }
        default:
            row.emplace_back(v.toString());
            break;
        }
    }
    // Missing values are empty: NULL for a blob, '' otherwise, as an empty value would be.
    while (row.size() < fields)
        row.emplace_back(types[row.size()] == FieldType::Blob ? QVariant() : QVariant(QString()));
}
} // namespace

ImportOutcome ImportLineSource(TableDataSet& table, const std::function<bool(QString&)>& next, bool fromCodePage,
                               QChar separator, const QStringList& order, Prompt& prompt, const Progress& advance,
                               const std::function<bool()>& cancel, const std::function<qint64()>& lineNumber,
                               const KeepPostedRows& keep, bool exactFieldCount, bool checkOnly)
{
    ImportOutcome outcome;
    const int fields = int(table.Fields().size());
    std::vector<int> targets;
    bool orderFits = order.size() == fields;
    for (const QString& name : order) {
        const int f = table.FieldIndex(name);
        orderFits = orderFits && f >= 0;
        targets.push_back(f);
    }
    std::vector<FieldType> types;
    for (int k = 0; k < fields && orderFits; ++k)
        types.push_back(table.Fields()[size_t(targets[size_t(k)])].type);
    Connection& db = *table.Database();
    // A check reads everything and writes nothing: not even a transaction is begun.
    std::optional<Transaction> tx;
    if (!checkOnly)
        tx.emplace(db);
    std::optional<TableDataSet::Appender> appender;
    if (orderFits && !checkOnly)
        appender.emplace(table, targets);
    std::exception_ptr failure;
    ImportRows rows(next, lineNumber, separator, types);
    QString raw;
    std::vector<QVariant> row;
    row.reserve(size_t(fields));
    try {
        while (rows.Next(raw, advance)) {
            CheckLine(raw, separator, fields, exactFieldCount && orderFits, rows.Line());
            if (raw.isEmpty() || !raw.contains(separator)) {
                ++outcome.skipped;
            } else if (!orderFits) {
                ++outcome.refused;
                prompt.Show(QString::fromUtf8("错误"), QString::fromUtf8("数据库字段列表获取异常，请联系管理员！！！"),
                            PromptIcon::Error, PromptButtons::Ok);
            } else {
                const QString line = ThroughCodePage(raw, fromCodePage, rows.Line(), outcome);
                ParseRow(line, separator, table, targets, types, rows.Line(), row);
                try {
                    if (appender) {
                        outcome.lastRowId = appender->Append(row);
                    } else {
                        // A check converts each value as the append would: what the data
                        // alone makes wrong is found before anything is written.
                        for (int k = 0; k < fields; ++k)
                            (void)table.ConvertFor(targets[size_t(k)], row[size_t(k)]);
                    }
                } catch (const DbError& e) {
                    // The line is named, as the file counts it.
                    throw DbError(QString::fromUtf8("第 %1 行: %2").arg(rows.Line()).arg(e.Message()));
                }
                ++outcome.posted;
            }
            if (advance)
                advance(1);
            if (cancel && cancel())
                throw ImportCancelled();
        }
    } catch (const ImportCancelled&) {
        // Nothing of a cancelled import stays: the transaction is rolled back.
        appender.reset();
        throw;
    } catch (const ImportTextError&) {
        appender.reset(); // nor of a text that cannot be read whole
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    appender.reset();
    if (failure && keep) {
        QString error;
        try {
            std::rethrow_exception(failure);
        } catch (const TextError& e) {
            error = e.Message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!keep(error, outcome.posted))
            throw ImportRolledBack(error); // the transaction rolls back as it goes
    }
    // Committed also after a failure: the rows posted before it stay.
    if (tx)
        tx->Commit();
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}
