#pragma once
// The delimited-text layout of the export and the line reading of the import, apart from
// their dialogs. Export: an optional title line ";name<sep>name…", one line per row (blobs
// as Base64 with CR LF after every 76 characters, other values in their text form, nothing
// quoted), one empty line; CR LF everywhere; code page 936. Import: one row per line, values
// cut at one separator character.
#include "ledgerhand/database/TableDataSet.h"
#include "platform/Prompt.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringDecoder>
#include <exception>
#include <optional>
#include <QStringList>
#include <functional>
#include <vector>

using Progress = std::function<void(int steps)>;

// The separators the export wizard and the import dialog offer, in the order of their buttons
// ("separator0" to "separator3").
enum class SeparatorChoice { Semicolon, Comma, Tab, Other };
struct SeparatorInfo {
    SeparatorChoice choice;
    const char* caption; // UTF-8
    char character;      // 0 for Other: the one typed
};
const std::vector<SeparatorInfo>& SeparatorChoices();
// The character of a choice; Other's is the first character typed (a null QChar when none).
QChar SeparatorCharacter(SeparatorChoice choice, const QString& typed);

// ".txt" is appended unless the upper-cased path holds ".TXT" anywhere.
QString ExportTargetPath(const QString& chosen);
// The value as the export writes it, in code page 936; a blob field as Base64 of its bytes.
QByteArray ExportValue(const QVariant& value, bool blobField);
QByteArray TitleLine(const QStringList& names, char separator);

struct ExportOptions {
    char separator = ' ';
    bool titles = false;
};

// Writes the rows (all rows of the data set when rows is null, else those rows in the
// order given) to path, streaming as they are read; the file is replaced only once it is
// complete. Progress advances as the Part counts it. Raises FileWriteError or DbError.
void ExportRowsToFile(const TableDataSet& table, const std::vector<int>* rows, const QString& path,
                      const ExportOptions& options, const Progress& advance = {});

// A loaded file's lines: a byte-order mark selects its Unicode encoding, else code page
// 936; lines starting with ";" are removed (from the last to the first).
QStringList LoadImportText(const QByteArray& file);

// A text that cannot be imported as a whole (a line too long to be a row): nothing of it is.
class ImportTextError : public TextError {
public:
    using TextError::TextError;
};

// The same lines read from a device block by block, one at a time, so that a file of any
// size costs one block and one line of memory: the byte-order mark, the line ends (CR LF,
// LF, CR, also when split between two blocks), the ";" lines and the code page are as
// LoadImportText has them.
class ImportLineReader final {
public:
    // A line longer than maxLineBytes (far above any row) raises ImportTextError.
    explicit ImportLineReader(QIODevice& device, qint64 blockSize = 1 << 20, qint64 maxLineBytes = 16 << 20);
    // The next line; false at the end of the device.
    bool Next(QString& line);
    // The line number in the file (from 1) of the line Next gave last.
    [[nodiscard]] qint64 LineNumber() const { return m_lineNo; }
    // True when the lines are read as code page 936 (they need no second pass through it);
    // known once the first block has been read, which this reads if need be.
    [[nodiscard]] bool FromCodePage();
    [[nodiscard]] qint64 BytesRead() const { return m_read; }
    // About how far into the file the lines handed out reach (for a progress bar).
    [[nodiscard]] qint64 BytesTaken() const
    {
        return m_mode == Mode::Wide ? m_read - 2 * (m_chars.size() - m_charPos) : m_read - (m_bytes.size() - m_bytePos);
    }

private:
    enum class Mode { Unknown, Ansi, Utf8, Wide };
    bool Fill();
    bool NextRaw(QString& line);
    QIODevice& m_device;
    qint64 m_blockSize;
    qint64 m_maxLine;
    qint64 m_lineNo = 0;
    qsizetype m_scan = 0; // searched for a line end up to here, in the buffer in use
    Mode m_mode = Mode::Unknown;
    std::optional<QStringDecoder> m_decoder;
    QByteArray m_bytes; // Ansi, Utf8: read and not yet taken
    qsizetype m_bytePos = 0;
    QString m_chars; // Wide
    qsizetype m_charPos = 0;
    bool m_end = false;
    qint64 m_read = 0;
};

// The first count values of a line cut at separator (missing ones are empty).
QStringList ImportValues(const QString& line, QChar separator, int count);

struct ImportOutcome {
    int posted = 0;
    qint64 lastRowId = -1;
    int skipped = 0;
    int refused = 0; // lines not imported for a field order that does not fit the table
};

// Appends the lines to the table in one transaction, committed also when a value that does
// not convert ends the import (that DbError is raised after the commit). order names the
// field of each value; when its size differs from the table's field count every line that
// would be imported gets the error box and adds nothing.
ImportOutcome ImportLines(TableDataSet& table, const QStringList& lines, QChar separator, const QStringList& order,
                          Prompt& prompt, const Progress& advance = {});

// The same, line by line from a source (false at the end), in one transaction. Lines that
// come from code page 936 already (fromCodePage) skip the pass through it. Cancel, when
// given, is asked after every line; when it says true the whole import is rolled back and
// ImportCancelled raised; so is everything on ImportTextError. A value that does not convert
// raises DbError naming its line: lineNumber's, when given, else the count of lines.
struct ImportCancelled : std::exception {
    const char* what() const noexcept override { return "import cancelled"; }
};
ImportOutcome ImportLineSource(TableDataSet& table, const std::function<bool(QString&)>& next, bool fromCodePage,
                               QChar separator, const QStringList& order, Prompt& prompt,
                               const Progress& advance = {}, const std::function<bool()>& cancel = {},
                               const std::function<qint64()>& lineNumber = {});
