#pragma once
// One editor window on one game database file: ten tabs over one grid, their filters, the
// flag lists, the monster transform editor and the name-colour slider. The rules live in
// EditorRules and TransformRecord; this class connects them to the widgets.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/FileBackup.h"
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/editor/EditorRules.h"
#include "ledgerhand/editor/FlagCheckList.h"
#include "ledgerhand/gamedata/Tabs.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "ledgerhand/history/ChangeHistory.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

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
#include <optional>

class FieldOrderDialog;
struct ImportOutcome;
class QMenu;
class QFrame;
class QVBoxLayout;

class EditorWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditorWindow)
public:
    // The frame hands over the shared field-order dialog and progress bar.
    EditorWindow(Prompt& prompt, FieldOrderDialog& dataList, QProgressBar& bar, FileDialogs* dialogs = nullptr,
               QWidget* parent = nullptr);
    ~EditorWindow() override;

    // Conversion, connection, schema upgrade, the items table. An error ends it with an
    // error box; what ran before stays done and the window stays open.
    // Backup: a copy of the file is written before the open changes it.
    void OpenDatabase(const QString& path, bool backup = true);
    // 0 export, 1 import; any other code does nothing.
    void Execute(quint8 command);
    void ExportRows();
    void ImportText();
    // The size above which the import dialog streams a loaded file (tests make it small).
    void SetLargeImportBytes(qint64 bytes) { m_largeImportBytes = bytes; }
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

    // Handlers, public so that the frame and tests can run them as the widgets do.
    void RowClicked();
    void TabChanged();
    void ClassButtonClick(); // every class button: the same rule
    void ItemCategoryChanged(int index);
    void MonsterRaceChanged(int index);
    void NameSearch(EditorTab tab); // the 查找 button of each tab with a name filter
    void ShowFieldNamesClicked(bool checked);
    void TransformEdited(QObject* sender);
    void NameColourChanged(int position);
    [[nodiscard]] LevelDataType DataType() const;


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

private:
    // The controls; tests find them by their objectNames (the member name without "m_").
    QMenu* m_rowMenu = nullptr;
    QAction *m_copyRows = nullptr, *m_deleteRows = nullptr, *m_emptyTable = nullptr, *m_renumberItems = nullptr, *m_orderExtIds = nullptr, *m_importSuiteScheme = nullptr, *m_clearDrops = nullptr;
    QFrame* m_extIdPanel = nullptr;
    QLineEdit *m_extIdStart = nullptr, *m_extIdCsv = nullptr;
    QCheckBox* m_extIdSequence = nullptr;
    QPushButton *m_extIdRun = nullptr, *m_extIdClose = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTableView* m_grid = nullptr;
    QWidget* m_navigator = nullptr;
    // Name search edits, exact boxes, buttons; category combos.
    QLineEdit *m_itemName = nullptr, *m_monsterName = nullptr, *m_evilName = nullptr, *m_skillName = nullptr, *m_suiteName = nullptr;
    QCheckBox *m_itemExact = nullptr, *m_monsterExact = nullptr, *m_skillExact = nullptr, *m_evilExact = nullptr,
              *m_suiteExact = nullptr;
    QPushButton *m_itemSearch = nullptr, *m_monsterSearch = nullptr, *m_skillSearch = nullptr, *m_evilSearch = nullptr,
                *m_suiteSearch = nullptr;
    QComboBox *m_itemCategory = nullptr, *m_monsterRace = nullptr, *m_skillCategory = nullptr, *m_evilCategory = nullptr;
    QList<QCheckBox*> m_fieldNameBoxes; // "显示数据库字段名", by TabIndex
    // Level-attribute tab.
    QRadioButton *m_normalLevels = nullptr, *m_ascensionLevels = nullptr, *m_celestialLevels = nullptr, *m_mentalArtLevels = nullptr, *m_immortalArtLevels = nullptr;
    QRadioButton *m_warrior = nullptr, *m_wizard = nullptr, *m_taoist = nullptr, *m_demonist = nullptr, *m_lancer = nullptr;
    // Flag lists and their buttons.
    FlagCheckList *m_itemFlags = nullptr, *m_monsterFlags = nullptr, *m_skillFlags = nullptr,
                  *m_suiteFlags = nullptr;
    QPushButton *m_itemSelectAll = nullptr, *m_itemInvert = nullptr, *m_monsterSelectAll = nullptr, *m_monsterInvert = nullptr,
                *m_skillSelectAll = nullptr, *m_skillInvert = nullptr;
    // Transform, effect and name colour.
    QComboBox* m_transformKind = nullptr;
    QSpinBox *m_transformAmount = nullptr, *m_secondAmount = nullptr;
    QLabel *m_nextMonsterLabel = nullptr, *m_secondAmountLabel = nullptr, *m_effectChanceLabel = nullptr, *m_effectTimeLabel = nullptr;
    QLineEdit* m_nextMonster = nullptr;
    QComboBox* m_effect = nullptr;
    QSpinBox *m_effectChance = nullptr, *m_effectTime = nullptr;
    QLabel* m_nameColourPreview = nullptr;
    QSlider* m_nameColour = nullptr;

    void BuildTabs();
    QWidget* BuildItemTab();
    QWidget* BuildMonsterTab();
    QWidget* BuildSkillTab();
    QWidget* BuildEvilTab();
    QWidget* BuildLevelTab();
    QWidget* BuildSuiteTab();
    QWidget* BuildPlainTab(EditorTab tab);
    QCheckBox* FieldNameBox(EditorTab tab);
    QVBoxLayout* FilterColumn(QGroupBox* filter, QPushButton* all = nullptr, QPushButton* invert = nullptr);
    static constexpr int kFilterWidth = 270;

public:
    // Where the fixed positions of the transform and effect controls are measured from, on
    // the canvas under their group's title.
    static constexpr QPoint kCanvasOrigin{5, 15};

private:
    void BuildNavigator();
    void BuildRowMenu();
    // Runs a whole-table operation with the grid detached; an error goes to the error box.
    void RunDetached(const std::function<void()>& operation);
    void FormResize();
    void ConnectHandlers();

    [[nodiscard]] QString TabTableName(EditorTab tab) const;
    void ReopenTable();
    void AfterFilterChange();
    void CategoryChange(QComboBox* combo, const QString& column, int index);
    // Edit, set, post of one column of the current row; a failure is dropped without a message.
    void StoreColumn(const QString& column, const QVariant& value);
    // The table whose flag columns a list shows.
    [[nodiscard]] QString FlagTable(const FlagCheckList* list) const;
    void LoadFlags(FlagCheckList* list);
    void StoreFlags(FlagCheckList* list, int line);
    void SelectAllFlags(FlagCheckList* list, bool invert);
    void LoadMonsterEditors();
    void LayoutTransform(const TransformRecord& record);
    void ReportError(const std::exception& e);
    // The grid's current cell back on the data set's row after a reload; the editors follow.
    void ShowCurrentRow();
    // The flag lists, the transform editor and the name colour show the grid's current row
    // of the table, or nothing (disabled) when there is none or it is a new row.
    void SyncEditors();
    void SetEditorsEnabled(bool enabled);
    void ReopenRefusedCell(const QPersistentModelIndex& cell, const QVariant& typed, const QString& message);
    // Only shows the file: the grid, the editors and every change are refused.
    void MakeReadOnly(const QString& reason);

    Prompt& m_prompt;
    FieldOrderDialog& m_dataList;
    FileDialogs* m_dialogs;
    QProgressBar& m_bar;
    Connection m_connection;
    TableDataSet m_table;
    ChangeHistory m_history; // after the connection: it detaches before the connection closes
    bool ApplyHistory(const QString& caption, const std::function<HistoryOutcome(bool)>& step);
    // The caption of the menu command or button whose signal runs the current handler.
    [[nodiscard]] QString SenderCaption() const;
    // One copy per open of the file, before the first change that cannot be taken back.
    std::unique_ptr<FileBackup> m_backup;
    TableModel* m_model = nullptr;
    QGroupBox* m_transformGroup = nullptr;
    bool m_layoutBusy = false; // a layout runs: the store handler does nothing
    int m_shownEffect = 0;     // the effect byte of the record the editors show
    qint64 m_largeImportBytes = 20 * 1024 * 1024;
    // Streams a large file into the table with a progress dialog whose Cancel rolls back.
    void ImportLargeFile(const QString& path, QChar separator);
    // Runs an import in a transaction of the window's; after a failing line the designer
    // keeps or rolls back the rows before it. Empty when the import did not end normally
    // (every box has been shown); StopProgress takes the import's progress display down.
    std::optional<ImportOutcome> RunImport(const std::function<ImportOutcome()>& run,
                                                  const std::function<void()>& stopProgress);
    qint64 RowsInTable();
    qint64 LastRowId();
    // The 其它符号 separator of the export wizard or the import dialog: empty or not one byte
    // of the code page gets its error box.
    bool OtherSeparatorUsable(SeparatorChoice choice, const QString& typed);
    // The table read again after an import, the last row posted current (none: -1).
    void ShowImportedRows(qint64 lastRowId);
    bool m_skipLayout = false; // the store handler lays out: a layout does nothing
    bool m_switching = false;  // the tab change resets controls: their handlers stay quiet
    bool m_refusedEdit = false; // the last commit of the grid's editor was refused
    bool m_loadingEditors = false; // the editors are filled from a row: nothing is stored
    qint64 m_editorRowId = -1;  // the row the editors show (-1: none)
    EditorTab m_shownTab = EditorTab::Items;
    int m_shownItemCategory = 0, m_shownMonsterRace = 0;
    std::vector<std::pair<QRadioButton*, bool>> m_shownLevelButtons;
    QString m_readOnlyReason;
    QLabel* m_readOnlyNote = nullptr;
};
