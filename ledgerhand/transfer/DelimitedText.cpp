#include "ledgerhand/transfer/DelimitedText.h"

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
    QString text;
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(file);
        bom && (file.startsWith("\xEF\xBB\xBF") || file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF"))) {
        QStringDecoder decoder(*bom);
        text = decoder.decode(file);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    } else {
        text = FromAnsi(file);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line end of the last line opens no line of its own
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(u';'))
            lines.removeAt(i);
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

ImportOutcome ImportLines(TableDataSet& table, const QStringList& lines, QChar separator, const QStringList& order,
                          Prompt& prompt, const Progress& advance)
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
    Connection& db = *table.Database();
    Transaction tx(db);
    std::optional<TableDataSet::Appender> appender;
    if (orderFits)
        appender.emplace(table, targets);
    std::exception_ptr failure;
    try {
        for (const QString& raw : lines) {
            if (raw.isEmpty() || !raw.contains(separator)) {
                ++outcome.skipped;
            } else if (!orderFits) {
                prompt.Show(QString::fromUtf8("错误"), QString::fromUtf8("数据库字段列表获取异常，请联系管理员！！！"),
                            PromptIcon::Error, PromptButtons::Ok);
            } else {
                // The lines pass through the code page, as the file the export writes (plain
                // ASCII comes through unchanged).
                const bool ascii =
                    std::all_of(raw.cbegin(), raw.cend(), [](QChar c) { return c.unicode() < 0x80; });
                const QString line = ascii ? raw : FromAnsi(ToAnsi(raw));
                // The values as CutField gives them: cut at every separator, missing ones empty.
                std::vector<QStringView> values;
                values.reserve(size_t(fields));
                for (QStringView v : QStringView(line).tokenize(separator)) {
                    if (int(values.size()) == fields)
                        break;
                    values.push_back(v);
                }
                values.resize(size_t(fields));
                std::vector<QVariant> row;
                row.reserve(size_t(fields));
                for (int k = 0; k < fields; ++k) {
                    const QStringView v = values[size_t(k)];
                    switch (table.Fields()[size_t(targets[size_t(k)])].type) {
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
                outcome.lastRowId = appender->Append(row);
                ++outcome.posted;
            }
            if (advance)
                advance(1);
        }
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
