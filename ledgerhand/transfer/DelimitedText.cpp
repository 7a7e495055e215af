#include "ledgerhand/transfer/DelimitedText.h"

#include <QBuffer>

#include "common/TextHelpers.h"
#include "ledgerhand/database/TextConversion.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <sqlite3.h>

namespace {
QByteArray FloatText(double d)
{
    return QByteArray::number(d, 'g', 15);
}

// Text that is plain ASCII needs no code page conversion.
QByteArray AnsiFromUtf8(const QByteArray& utf8)
{
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80)
            return ToAnsi(QString::fromUtf8(utf8));
    return utf8;
}

// A blob field is written as Base64 of its bytes, whatever the value's storage class.
QByteArray ViewValue(const RowView& row, int k, bool blobField)
{
    if (blobField && row.Type(k) != SQLITE_NULL)
        return Base64Lines(row.Type(k) == SQLITE_BLOB ? row.Bytes(k) : row.Utf8(k));
    switch (row.Type(k)) {
    case SQLITE_INTEGER:
        return QByteArray::number(row.Integer(k));
    case SQLITE_FLOAT:
        return FloatText(row.Float(k));
    case SQLITE_TEXT:
        return AnsiFromUtf8(row.Utf8(k));
    case SQLITE_BLOB:
        return Base64Lines(row.Bytes(k));
    default:
        return {};
    }
}

void Write(QSaveFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size())
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(file.fileName(), file.errorString()));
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
        return Base64Lines(value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8());
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QByteArray::number(value.toLongLong());
    case QMetaType::Double:
        return FloatText(value.toDouble());
    case QMetaType::QByteArray:
        return Base64Lines(value.toByteArray());
    default:
        return ToAnsi(value.toString());
    }
}

QByteArray TitleLine(const QStringList& names, char separator)
{
    return ';' + ToAnsi(names.join(QChar::fromLatin1(separator))) + "\r\n";
}

void ExportRowsToFile(const TableDataSet& table, const std::vector<int>* rows, const QString& path,
                      const ExportOptions& options, const Progress& advance)
{
    auto step = [&](int n) {
        if (advance)
            advance(n);
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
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
            Write(file, buffer);
            buffer.clear();
        }
    };
    if (!rows) {
        table.ForEachRow([&](const RowView& row) {
            for (int k = 0; k < fields; ++k) {
                if (k > 0)
                    buffer += options.separator;
                buffer += ViewValue(row, k, blob[size_t(k)]);
            }
            buffer += "\r\n";
            step(1);
            flush(false);
        });
    } else {
        for (size_t i = 0; i < rows->size(); ++i) {
            const std::vector<QVariant> values = table.Row((*rows)[i]);
            for (int k = 0; k < fields; ++k) {
                if (k > 0)
                    buffer += options.separator;
                buffer += ExportValue(values[size_t(k)], blob[size_t(k)]);
            }
            buffer += "\r\n";
            if (i + 1 < rows->size())
                step(1);
            flush(false);
        }
    }
    buffer += "\r\n";
    flush(true);
    if (!file.commit())
        throw FileWriteError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    step(1);
}

QStringList LoadImportText(const QByteArray& file)
{
    // One reader of the rules, whole file or block by block.
    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    ImportLineReader reader(buffer);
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
        // The mark is at the start of the first block (a block is never shorter than it).
        if (block.startsWith("\xEF\xBB\xBF")) {
            m_mode = Mode::Utf8;
            block.remove(0, 3);
        } else if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(block);
                   bom && (block.startsWith("\xFF\xFE") || block.startsWith("\xFE\xFF"))) {
            m_mode = Mode::Wide;
            m_decoder.emplace(*bom);
        } else {
            m_mode = Mode::Ansi;
        }
    }
    // What was taken goes, the rest grows at its end: a line of any length is read in
    // linear time (and searched for its end once).
    if (m_mode == Mode::Wide) {
        m_chars.remove(0, m_charPos);
        m_scan = std::max<qsizetype>(m_scan - m_charPos, 0);
        m_charPos = 0;
        m_chars += m_decoder->decode(block);
        if (first && m_chars.startsWith(QChar(0xFEFF)))
            m_chars.remove(0, 1);
    } else {
        m_bytes.remove(0, m_bytePos);
        m_scan = std::max<qsizetype>(m_scan - m_bytePos, 0);
        m_bytePos = 0;
        m_bytes += block;
    }
    return true;
}

namespace {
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
            // The last line has no line end; an empty rest opens no line.
            if (at < 0 && line.isEmpty())
                --m_lineNo;
            return at >= 0 || !line.isEmpty();
        }
        const qsizetype stop = at >= 0 ? at : m_bytes.size();
        const QByteArray bytes = m_bytes.mid(m_bytePos, stop - m_bytePos);
        m_bytePos = at >= 0 ? at + length : m_bytes.size();
        if (at < 0 && bytes.isEmpty()) {
            --m_lineNo;
            return false;
        }
        // CR and LF are never part of a GBK or UTF-8 character: cutting bytes is safe.
        line = m_mode == Mode::Utf8 ? QString::fromUtf8(bytes) : FromAnsi(bytes);
        return true;
    }
}

bool ImportLineReader::FromCodePage()
{
    if (m_mode == Mode::Unknown)
        Fill();
    return m_mode == Mode::Ansi || m_mode == Mode::Unknown;
}

bool ImportLineReader::Next(QString& line)
{
    while (NextRaw(line))
        if (!line.startsWith(u';'))
            return true;
    return false;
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

ImportOutcome ImportLineSource(TableDataSet& table, const std::function<bool(QString&)>& next, bool fromCodePage,
                               QChar separator, const QStringList& order, Prompt& prompt, const Progress& advance,
                               const std::function<bool()>& cancel, const std::function<qint64()>& lineNumber)
{
    qint64 count = 0;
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
    Transaction tx(db);
    std::optional<TableDataSet::Appender> appender;
    if (orderFits)
        appender.emplace(table, targets);
    std::exception_ptr failure;
    QString raw;
    std::vector<QStringView> values;
    values.reserve(size_t(fields));
    std::vector<QVariant> row;
    row.reserve(size_t(fields));
    try {
        while (next(raw)) {
            ++count;
            if (raw.isEmpty() || !raw.contains(separator)) {
                ++outcome.skipped;
            } else if (!orderFits) {
                ++outcome.refused;
                prompt.Show(QString::fromUtf8("错误"), QString::fromUtf8("数据库字段列表获取异常，请联系管理员！！！"),
                            PromptIcon::Error, PromptButtons::Ok);
            } else {
                // The lines pass through the code page, as the file the export writes (plain
                // ASCII, and lines read from such a file, come through unchanged).
                const bool plain = fromCodePage || std::all_of(raw.cbegin(), raw.cend(),
                                                               [](QChar c) { return c.unicode() < 0x80; });
                const QString line = plain ? raw : FromAnsi(ToAnsi(raw));
                // The values as CutField gives them: cut at every separator, missing ones empty.
                values.clear();
                for (QStringView v : QStringView(line).tokenize(separator)) {
                    if (int(values.size()) == fields)
                        break;
                    values.push_back(v);
                }
                values.resize(size_t(fields));
                row.clear();
                for (int k = 0; k < fields; ++k) {
                    const QStringView v = values[size_t(k)];
                    switch (types[size_t(k)]) {
                    case FieldType::Blob:
                        // An empty value stays NULL, as the export writes NULL.
                        row.emplace_back(v.isEmpty() ? QVariant()
                                                     : QVariant(QByteArray::fromBase64(v.toLatin1())));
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
                try {
                    outcome.lastRowId = appender->Append(row);
                } catch (const DbError& e) {
                    // The line is named, as the file counts it.
                    throw DbError(QString::fromUtf8("第 %1 行: %2").arg(lineNumber ? lineNumber() : count).arg(e.Message()));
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
    // Committed also after a failure: the rows posted before it stay.
    tx.Commit();
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}
