#pragma once
// One editor window on one game database file: ten tabs over one grid, their filters, the
// flag lists, the monster transform editor and the name-colour slider. The rules live in
// EditorRules and TransformRecord; this class connects them to the widgets.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "ledgerhand/editor/EditorRules.h"
#include "ledgerhand/editor/FlagCheckList.h"
#include "ledgerhand/editor/TransformRecord.h"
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

class TDataListMain;
class QMenu;
class QFrame;
class QVBoxLayout;

class TFrmDBMain final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFrmDBMain)
public:
    // The frame hands over the shared field-order dialog and progress bar.
    TFrmDBMain(Prompt& prompt, TDataListMain& dataList, QProgressBar& bar, FileDialogs* dialogs = nullptr,
               QWidget* parent = nullptr);
    ~TFrmDBMain() override;

    // Conversion, connection, schema upgrade, the items table. An error ends it with an
    // error box; what ran before stays done and the window stays open.
    // Backup: a copy of the file is written before the open changes it.
    void OpenDatabase(const QString& sDatabaseFile, bool backup = true);
    // 0 export, 1 import; any other code does nothing.
    void Execute(quint8 btCode);
    void ExportRows();
    void ImportText();
    // The size above which the import dialog streams a loaded file (tests make it small).
    void SetLargeImportBytes(qint64 bytes) { m_largeImportBytes = bytes; }

    // The grid's popup menu and the ExtID panel.
    void pm1Popup();
    void N1Click();
    void N4Click();
    void N5Click();
    void N8Click();
    void N2Click();
    void ExtIdClick();
    void Button2Click();
    void N7Click();
    QMenu* pm1 = nullptr;
    // Deletes the current row after "删除记录吗？", as the navigator's button (Ctrl+Del in the grid).
    void DeleteCurrentRow();
    QAction *N1 = nullptr, *N4 = nullptr, *N5 = nullptr, *N2 = nullptr, *ExtId = nullptr, *N7 = nullptr, *N8 = nullptr;
    QFrame* P2 = nullptr;
    QLineEdit *Ext_Id = nullptr, *RzButtonEdit1 = nullptr;
    QCheckBox* RzCheckBox12 = nullptr;
    QPushButton *Button2 = nullptr, *Close = nullptr;

    [[nodiscard]] TableDataSet& Table() { return FDTable; }
    [[nodiscard]] Connection& Database() { return FDConnection; }
    [[nodiscard]] TableModel& Model() { return *m_model; }
    // The rows marked in the grid, in table order.
    [[nodiscard]] std::vector<int> SelectedRows() const;

    // Handlers, public so that the frame and tests can run them as the widgets do.
    void RzDBGrid1CellClick();
    void RzPageControl1PageChange();
    void ClassButtonClick(); // rb8Click and rb9Click: the same rule
    void RzComboBox1Change(int index);
    void RzComboBox2Change(int index);
    void NameSearch(int tab); // RzButton1Click, RzButton4Click, RzButton5Click, RzButton10Click
    void RzCheckBox1Click(bool checked);
    void cbbDieTypeChange(QObject* sender);
    void RzDBTrackBar1Change(int position);
    [[nodiscard]] LevelDataType DataType() const;

    QTabWidget* RzPageControl1 = nullptr;
    QTableView* RzDBGrid1 = nullptr;
    QWidget* DBNavigator = nullptr;
    // Name search edits, exact boxes, buttons; category combos.
    QLineEdit *RzEdit1 = nullptr, *RzEdit2 = nullptr, *RzEdit3 = nullptr, *RzEdit4 = nullptr, *RzEdit5 = nullptr;
    QCheckBox *CheckBox2 = nullptr, *CheckBox4 = nullptr, *CheckBox6 = nullptr, *CheckBox8 = nullptr,
              *RzCheckBox10 = nullptr;
    QPushButton *RzButton1 = nullptr, *RzButton4 = nullptr, *RzButton5 = nullptr, *RzButton8 = nullptr,
                *RzButton10 = nullptr;
    QComboBox *RzComboBox1 = nullptr, *RzComboBox2 = nullptr, *RzComboBox3 = nullptr, *RzComboBox4 = nullptr;
    QList<QCheckBox*> FieldNameBoxes; // "显示数据库字段名", by tab index
    // Level-attribute tab.
    QRadioButton *rb1 = nullptr, *rb2 = nullptr, *rb3 = nullptr, *rb4 = nullptr, *rb10 = nullptr;
    QRadioButton *rb5 = nullptr, *rb6 = nullptr, *rb7 = nullptr, *rb8 = nullptr, *rb9 = nullptr;
    // Flag lists and their buttons.
    FlagCheckList *CheckListStdItem = nullptr, *CheckListMonster = nullptr, *CheckListSkill = nullptr,
                  *CheckListSuite = nullptr;
    QPushButton *RzButton2 = nullptr, *RzButton3 = nullptr, *RzButton6 = nullptr, *RzButton7 = nullptr,
                *RzButton9 = nullptr, *RzButton11 = nullptr;
    // Transform, effect and name colour.
    QComboBox* cbbDieType = nullptr;
    QSpinBox *edtMonHP = nullptr, *edtCurMonHP = nullptr;
    QLabel *Label14 = nullptr, *Label15 = nullptr, *Label13 = nullptr, *Label16 = nullptr;
    QLineEdit* edtNextMonName = nullptr;
    QComboBox* ComboBoxSpecialType = nullptr;
    QSpinBox *EditSpecialTypeRate = nullptr, *EditSpecialTypeTime = nullptr;
    QLabel* LableMonNameColor = nullptr;
    QSlider* RzDBTrackBar1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildTabs();
    QWidget* BuildItemTab();
    QWidget* BuildMonsterTab();
    QWidget* BuildSkillTab();
    QWidget* BuildEvilTab();
    QWidget* BuildLevelTab();
    QWidget* BuildSuiteTab();
    QWidget* BuildPlainTab(int tab);
    QCheckBox* FieldNameBox(int tab);
    QVBoxLayout* FilterColumn(QGroupBox* filter, QPushButton* all = nullptr, QPushButton* invert = nullptr);
    static constexpr int kFilterWidth = 270;
    void BuildNavigator();
    void BuildRowMenu();
    // Runs a whole-table operation with the grid detached; an error goes to the error box.
    void RunDetached(const std::function<void()>& operation);
    void FormResize();
    void ConnectHandlers();

    [[nodiscard]] QString TabTableName(int tab) const;
    void ReopenTable();
    void AfterFilterChange();
    void CategoryChange(QComboBox* combo, const QString& column, int index);
    // Edit, set, post of one column of the current row; a failure is dropped without a message.
    void StoreColumn(const QString& column, const QVariant& value);
    void LoadFlags(FlagCheckList* list);
    void StoreFlags(FlagCheckList* list, int line);
    void SelectAllFlags(FlagCheckList* list, bool invert);
    void LoadMonsterEditors();
    void LayoutTransform(const TransformRecord& record);
    void ReportError(const std::exception& e);

    Prompt& m_prompt;
    TDataListMain& m_dataList;
    FileDialogs* m_dialogs;
    QProgressBar& m_bar;
    Connection FDConnection;
    TableDataSet FDTable;
    TableModel* m_model = nullptr;
    QGroupBox* m_transformGroup = nullptr;
    bool m_layoutBusy = false; // a layout runs: the store handler does nothing
    int m_shownEffect = 0;     // the effect byte of the record the editors show
    qint64 m_largeImportBytes = 20 * 1024 * 1024;
    // Streams a large file into the table with a progress dialog whose Cancel rolls back.
    void ImportLargeFile(const QString& path, QChar separator);
    // The table read again after an import, the last row posted current (none: -1).
    void ShowImportedRows(qint64 lastRowId);
    bool m_skipLayout = false; // the store handler lays out: a layout does nothing
    bool m_switching = false;  // the tab change resets controls: their handlers stay quiet
};
