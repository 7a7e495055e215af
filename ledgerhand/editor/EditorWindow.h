#pragma once
// One editor window on one game database file: a page per tab over one grid, the record
// navigator under it, the grid's popup menu and the export and import. The pages own their
// filters and editors (EditorPages); this class opens the tables, runs the filters the
// pages ask for, stores the columns they edit and keeps the change history.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/editor/EditorRules.h"
#include "ledgerhand/editor/FlagCheckList.h"
#include "ledgerhand/editor/TableTransfer.h"
#include "ledgerhand/editor/TransformEditor.h"
#include "ledgerhand/gamedata/Tabs.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "ledgerhand/history/ChangeHistory.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

// The types of the controls that the frame and tests reach by their objectNames.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FieldOrderDialog;
class LevelPage;
class MonsterPage;
class QAction;
class QFrame;
class QMenu;
class RecordNavigator;
class SearchPage;
class TabPage;

class EditorWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditorWindow)
public:
    // The frame hands over the shared field-order dialog and progress bar.
    EditorWindow(Prompt& prompt, FieldOrderDialog& fieldOrder, QProgressBar& bar, FileDialogs* dialogs = nullptr,
                 QWidget* parent = nullptr);
    ~EditorWindow() override;

    // The transform editor's, for the tests that measure its controls through the window.
    static constexpr QPoint kCanvasOrigin = TransformEditor::kCanvasOrigin;

    // Conversion, connection, schema upgrade, the items table. An error ends it with an
    // error box; what ran before stays done and the window stays open.
    // Backup: a copy of the file is written before the open changes it.
    void OpenDatabase(const QString& path, bool backup = true);
    // 0 export, 1 import; any other code does nothing.
    void Execute(quint8 command);
    void ExportRows() { m_transfer->ExportRows(); }
    void ImportText() { m_transfer->ImportText(); }
    // The size above which the import dialog streams a loaded file (tests make it small).
    void SetLargeImportBytes(qint64 bytes) { m_transfer->SetLargeImportBytes(bytes); }
    // Reads the tab's table again (after rows were copied into the file from outside).
    void ReloadTable() { ReopenTable(); }

    // The grid's popup menu and the ExtID panel.
    void PrepareRowMenu();
    void CopySelectedRows();
    void DeleteSelection();
    void EmptyWholeTable();
    void ClearMonsterDrops();
    void RenumberAllItems();
    void ShowExtIdPanel();
    void StartExtIdOrdering();
    void ImportSuiteSchemeFile();
    // Deletes the current row after "删除记录吗？", as the navigator's button (Ctrl+Del in the grid).
    void DeleteCurrentRow();

    // 编辑 → 撤销 / 重做 and the history window's 撤销到此处: one transaction each; rows changed
    // since by someone else are named in a box that offers to take back the rest. The grid
    // and the editors show the result on the row where it happened. True when done.
    bool UndoLast();
    bool RedoNext();
    bool UndoToEntry(qint64 entry);
    [[nodiscard]] ChangeHistory& History() { return m_history; }

    [[nodiscard]] TableDataSet& Table() { return m_table; }
    [[nodiscard]] Connection& Database() { return m_connection; }
    [[nodiscard]] TableModel& Model() { return *m_model; }
    // The rows marked in the grid, in table order.
    [[nodiscard]] std::vector<int> SelectedRows() const;

    // The editors of the current page show the data set's current row.
    void RowClicked();

    // A new row with typed values asks: post it (Yes), drop it (No) or stay on it (Cancel).
    // True when the window may go on (no new row left); false to stay.
    [[nodiscard]] bool ResolvePendingNewRow();
    // Why the window only shows the file (empty when it edits it).
    [[nodiscard]] const QString& ReadOnlyReason() const { return m_readOnlyReason; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void OpenTabTable();
    void OpenLevelTable();
    void ShowFieldNames(bool shown);
    // Edit, set, post of one column of the current row; a failure is dropped without a message.
    void StoreColumn(const QString& column, const QVariant& value);
    void StoreTransform(const TransformRecord& record, bool relaid);

private:
    void FilterByCategory(SearchPage* page, int index);
    void SearchByName(SearchPage* page);
    void BuildPages();
    void BuildGrid();
    void BuildRowMenu();
    void BuildExtIdPanel();
    void ConnectPages();
    void ConnectGrid();
    // Runs a whole-table operation with the grid detached; an error goes to the error box.
    void RunDetached(const std::function<void()>& operation);
    void FitPagesToWidth();
    [[nodiscard]] TabPage* CurrentPage() const;
    [[nodiscard]] LevelDataType DataType() const;

    void ReopenTable();
    void AfterFilterChange();
    void ReportError(const std::exception& e);
    // The grid's current cell back on the data set's row after a reload; the editors follow.
    void ShowCurrentRow();
    // The editors show the grid's current row of the table, or nothing (disabled) when
    // there is none or it is a new row.
    void SyncEditors();
    void SetEditorsEnabled(bool enabled);
    void ReopenRefusedCell(const QPersistentModelIndex& cell, const QVariant& typed, const QString& message);
    // Only shows the file: the grid, the editors and every change are refused.
    void MakeReadOnly(const QString& reason);
    bool ApplyHistory(const QString& caption, const std::function<HistoryOutcome(bool)>& step);
    // The caption of the menu command or button whose signal runs the current handler.
    [[nodiscard]] QString SenderCaption() const;

    Prompt& m_prompt;
    FieldOrderDialog& m_fieldOrder;
    FileDialogs* m_dialogs;
    Connection m_connection;
    TableDataSet m_table;
    ChangeHistory m_history; // after the connection: it detaches before the connection closes
    // One copy per open of the file, before the first change that cannot be taken back.
    std::unique_ptr<FileBackup> m_backup;
    TableModel* m_model = nullptr;

    // The controls; tests find them by their objectNames.
    QLabel* m_readOnlyNote = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<TabPage*> m_pages; // by TabIndex
    MonsterPage* m_monsters = nullptr;
    LevelPage* m_levels = nullptr;
    QTableView* m_grid = nullptr;
    RecordNavigator* m_navigator = nullptr;
    QMenu* m_rowMenu = nullptr;
    QAction *m_copyRows = nullptr, *m_deleteRows = nullptr, *m_emptyTable = nullptr, *m_renumberItems = nullptr,
            *m_orderExtIds = nullptr, *m_importSuiteScheme = nullptr, *m_clearDrops = nullptr;
    QFrame* m_extIdPanel = nullptr;
    QLineEdit *m_extIdStart = nullptr, *m_extIdCsv = nullptr;
    QCheckBox* m_extIdSequence = nullptr;
    QPushButton *m_extIdRun = nullptr, *m_extIdClose = nullptr;
    std::unique_ptr<TableTransfer> m_transfer;

    bool m_refusedEdit = false;    // the last commit of the grid's editor was refused
    bool m_loadingEditors = false; // the editors are filled from a row: nothing is stored
    qint64 m_editorRowId = -1;     // the row the editors show (-1: none)
    EditorTab m_shownTab = EditorTab::Items;
    QString m_readOnlyReason;
};
