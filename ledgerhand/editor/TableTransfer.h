#pragma once
// The editor window's export and import: the dialogs, the progress bar and the grid around
// the delimited-text routines. An import runs in a transaction of its own, which the
// designer keeps or rolls back after a failing line.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/history/ChangeHistory.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

#include <QProgressBar>
#include <functional>
#include <memory>
#include <optional>

class FieldOrderDialog;
struct ImportOutcome;
class QTableView;
class QWidget;
class TableModel;

class TableTransfer final {
public:
    // Dialogs open over the window; the window's open creates the backup later.
    TableTransfer(QWidget& window, Prompt& prompt, FieldOrderDialog& fieldOrder, QProgressBar& bar,
                  FileDialogs* dialogs, Connection& connection, TableDataSet& table, TableModel& model,
                  QTableView& grid, ChangeHistory& history, const std::unique_ptr<FileBackup>& backup);
    TableTransfer(const TableTransfer&) = delete;
    TableTransfer& operator=(const TableTransfer&) = delete;

    void ExportRows();
    void ImportText();
    // The size above which the import dialog streams a loaded file (tests make it small).
    void SetLargeImportBytes(qint64 bytes) { m_largeImportBytes = bytes; }

private:
    // Streams a large file into the table with a progress dialog whose Cancel rolls back.
    void ImportLargeFile(const QString& path, QChar separator);
    // Runs an import in a transaction of the window's; after a failing line the designer
    // keeps or rolls back the rows before it. Empty when the import did not end normally
    // (every box has been shown); StopProgress takes the import's progress display down.
    std::optional<ImportOutcome> RunImport(const std::function<ImportOutcome()>& run,
                                           const std::function<void()>& stopProgress);
    // The 其它符号 separator of the export wizard or the import dialog: empty or not one byte
    // of the code page gets its error box.
    bool OtherSeparatorUsable(SeparatorChoice choice, const QString& typed);
    // The table read again after an import, the last row posted current (none: -1).
    void ShowImportedRows(qint64 lastRowId);

    QWidget& m_window;
    Prompt& m_prompt;
    FieldOrderDialog& m_fieldOrder;
    QProgressBar& m_bar;
    FileDialogs* m_dialogs;
    TableDataSet& m_table;
    Connection& m_connection;
    TableModel& m_model;
    QTableView& m_grid;
    ChangeHistory& m_history;
    const std::unique_ptr<FileBackup>& m_backup;
    qint64 m_largeImportBytes = 20 * 1024 * 1024;
};
