#pragma once
// The delimited-text layout of the export and the line reading of the import, apart from
// their dialogs. Export: an optional title line ";name<sep>name…", one line per row (blobs
// as Base64 with CR LF after every 76 characters, other values in their text form, nothing
// quoted), one empty line; CR LF everywhere; code page 936. Import: one row per line, values
// cut at one separator character.
#include "ledgerhand/database/TableDataSet.h"
#include "platform/Errors.h"
#include "platform/Prompt.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringDecoder>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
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

// A value the file could not carry back: nothing is written.
class ExportValueError : public FileWriteError {
public:
    using FileWriteError::FileWriteError;
};

struct ExportOutcome {
    // Values of blob fields stored as text (or a number): the file carries their bytes only,
    // so an import gives them back as blobs. The first 100 ("第 3 行（Idx=7）的字段 AI") and
    // the count.
    std::vector<QString> textAsBlob;
    qint64 textAsBlobCount = 0;
};
// "第 3 行（Idx=7）的字段 AI存的不是 BLOB 而是文字或数字，文件只能写出它的字节（Base64）：导入后它是 BLOB，字节不变。"
QString TextAsBlobText(const QString& where);

// Writes the rows (all rows of the data set when rows is null, else those rows in the
// order given) to path, streaming as they are read; the file is replaced only once it is
// complete (a device or a pipe, and "-" for standard output, are written straight).
// Progress advances a step per row and title field. Raises FileWriteError or DbError, and
// ExportValueError (path untouched) for a value holding the separator or (not a blob) a
// line end, which the import would cut apart.
ExportOutcome ExportRowsToFile(const TableDataSet& table, const std::vector<int>* rows, const QString& path,
                               const ExportOptions& options, const Progress& advance = {});

// Which lines starting with ";" are comments; the others are rows.
using CommentRule = std::function<bool(const QString& line)>;

// Every line starting with ";" is a comment (how the import dialog loads a file).
bool StartsAsComment(const QString& line);
// For a table of these fields read with this separator: a line starting with ";" is a
// comment unless it has the shape of a row whose first value is empty (as the export writes
// a row with an empty or NULL first field): exactly one separator fewer than fields, and not
// the title line of these fields; nor when it is the first line of such a row broken in a blob
// value (types: the fields' types in the order of the file's values).
CommentRule TableCommentRule(QChar separator, const QStringList& tableFields, const std::vector<FieldType>& types = {});

// A loaded file's lines: a byte-order mark selects its Unicode encoding; without one, a file
// that is valid UTF-8 and holds non-ASCII bytes is UTF-8 unless its UTF-8 reading holds
// characters that code page 936 cannot store while it reads as clean Chinese text of that
// code page; any other file is code page 936; comment lines are removed (from the last to
// the first).
QStringList LoadImportText(const QByteArray& file, const CommentRule& isComment = StartsAsComment);

// A text that cannot be imported as a whole (a line too long to be a row): nothing of it is.
class ImportTextError : public TextError {
public:
    using TextError::TextError;
};

// The same lines read from a device block by block, one at a time, so that a file of any
// size costs one block and one line of memory: the byte-order mark, the line ends (CR LF,
// LF, CR, also when split between two blocks), the comment lines and the encoding are as
// LoadImportText has them. Without a mark, a device that can seek is read through once to
// tell UTF-8 from code page 936 (as LoadImportText says); one that cannot (a pipe) is judged
// by its first block, or when that is plain ASCII by its first line that is not (and the
// rest of that block). A line that is not clean text of the encoding chosen raises
// ImportTextError naming it: nothing is ever read garbled. So does, after a UTF-16 mark, an
// odd last byte, half a surrogate pair, and a line without one ASCII character (8-bit text
// behind the mark).
class ImportLineReader final {
public:
    // A line longer than maxLineBytes (far above any row) raises ImportTextError.
    explicit ImportLineReader(QIODevice& device, qint64 blockSize = 1 << 20, qint64 maxLineBytes = 16 << 20);
    void SetCommentRule(CommentRule isComment) { m_isComment = std::move(isComment); }
    // The next line that is not a comment; false at the end of the device.
    bool Next(QString& line);
    // The line numbers of the comment lines passed over so far (the first 100) and their count.
    [[nodiscard]] const std::vector<qint64>& CommentLines() const { return m_comments; }
    [[nodiscard]] qint64 CommentCount() const { return m_commentCount; }
    // "UTF-8", "UTF-16" or "GBK" (code page 936); known once the first block has been read.
    [[nodiscard]] QString EncodingName();
    // True when a file without a mark read cleanly both as UTF-8 and as Chinese text of code
    // page 936 (EncodingName says which was chosen). For a pipe known only once the line
    // that decides has been read.
    [[nodiscard]] bool Ambiguous() const { return m_ambiguous; }
    // "utf-8" or "gbk": read a file without a mark so, before the first line; false for
    // another name.
    bool ForceEncoding(const QString& name);
    // Whether ForceEncoding knows the name (checked before anything is opened).
    static bool KnownEncoding(const QString& name);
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
    static bool EncodingMode(const QString& name, Mode& mode);
    bool Fill();
    void ChooseEncoding(const QByteArray& firstBlock);
    void Decide(bool utf8, bool carried, bool gb2312);
    void CheckWideLine(const QString& line) const;
    bool NextRaw(QString& line);
    QIODevice& m_device;
    qint64 m_blockSize;
    qint64 m_maxLine;
    qint64 m_lineNo = 0;
    qsizetype m_scan = 0; // searched for a line end up to here, in the buffer in use
    Mode m_mode = Mode::Unknown;
    Mode m_forced = Mode::Unknown;
    bool m_ambiguous = false;
    bool m_pending = false; // a pipe read as plain ASCII so far: not decided yet
    bool m_bigEndian = false;
    QByteArray m_oddByte; // Wide: a byte waiting for its partner
    QByteArray m_bytes;   // Ansi, Utf8: read and not yet taken
    qsizetype m_bytePos = 0;
    QString m_chars; // Wide
    qsizetype m_charPos = 0;
    bool m_end = false;
    qint64 m_read = 0;
    CommentRule m_isComment = StartsAsComment;
    std::vector<qint64> m_comments;
    qint64 m_commentCount = 0;
};

// The first count values of a line cut at separator (missing ones are empty).
QStringList ImportValues(const QString& line, QChar separator, int count);

// A line with characters that code page 936 cannot carry: they were imported as '?'.
struct NotCarried {
    qint64 line = 0;
    QString characters; // each once
};
// "第 3 行的字符“€”不在游戏使用的中文代码页(936)里，导入为“?”。"
QString NotCarriedText(const NotCarried& entry);

struct ImportOutcome {
    int posted = 0;
    qint64 lastRowId = -1;
    int skipped = 0;
    int refused = 0;                    // lines not imported for a field order that does not fit the table
    std::vector<NotCarried> notCarried; // the first 100 such lines
    qint64 notCarriedLines = 0;         // all of them
};

// Asked when a value ends the import part-way, with its error and the rows posted before
// it: true keeps them (committed), false rolls the whole import back. None given: kept.
using KeepPostedRows = std::function<bool(const QString& error, int posted)>;
// Raised (after the roll-back) when the rows were not kept: nothing of the import stays.
class ImportRolledBack : public TextError {
public:
    using TextError::TextError;
};

// Appends the lines to the table in one transaction, committed also when a value that does
// not convert ends the import (that DbError is raised after the commit). Called inside a
// transaction of the caller's, the import is a savepoint of it: after that DbError the rows
// before the bad line are still the caller's to commit or roll back. order names the
// field of each value; when its size differs from the table's field count every line that
// would be imported gets the error box and adds nothing.
ImportOutcome ImportLines(TableDataSet& table, const QStringList& lines, QChar separator, const QStringList& order,
                          Prompt& prompt, const Progress& advance = {});

// The same, line by line from a source (false at the end), in one transaction. Lines that
// come from code page 936 already (fromCodePage) skip the pass through it; in other lines the
// characters it cannot carry become '?' and are told in notCarried. Cancel, when given, is
// asked after every line; when it says true the whole import is rolled back and
// ImportCancelled raised; so is everything on ImportTextError. A value that does not convert
// raises DbError naming its line (lineNumber's, when given, else the count of lines), after
// the rows before it were committed or, when keep says so, ImportRolledBack with the same
// text after the roll-back. exactFieldCount refuses (ImportTextError, nothing imported) a
// line that does not hold one value per field. checkOnly reads and converts every line as the
// import would and writes nothing (no transaction either): what it finds is what the import
// would say before its first change; posted counts the rows that would be appended.
struct ImportCancelled : std::exception {
    const char* what() const noexcept override { return "import cancelled"; }
};
ImportOutcome ImportLineSource(TableDataSet& table, const std::function<bool(QString&)>& next, bool fromCodePage,
                               QChar separator, const QStringList& order, Prompt& prompt, const Progress& advance = {},
                               const std::function<bool()>& cancel = {}, const std::function<qint64()>& lineNumber = {},
                               const KeepPostedRows& keep = {}, bool exactFieldCount = false, bool checkOnly = false);
