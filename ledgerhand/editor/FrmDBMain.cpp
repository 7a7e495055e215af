/*
 * Runs one editor window: a grid over FDTable through a TableModel, with tabs, filters and side
 * editors that read and write the grid's current record. A tab change picks a table name, closes
 * and reopens FDTable, then reloads the model. A grid click moves FDTable to the clicked row and
 * loads that tab's flag list and monster editors from its columns. Edits in the flag lists, the
 * transform editors and the colour slider each write one column back through StoreColumn. The
 * flags m_switching, m_layoutBusy and m_skipLayout keep handlers quiet while code itself sets
 * widget values.
 */
#include "ledgerhand/editor/FrmDBMain.h"

#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/transfer/DataListMain.h"
#include "platform/ErrorReport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Converts a UTF-8 literal to a QString; the Chinese captions and messages in this file go through
// it.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

// BuildTabs must come first: the layout, the model hookup and ConnectHandlers all use widget
// pointers it creates.
TFrmDBMain::TFrmDBMain(Prompt& prompt, TDataListMain& dataList, QProgressBar& bar, FileDialogs* dialogs,
                       QWidget* parent)
    : QWidget(parent), m_prompt(prompt), m_dataList(dataList), m_dialogs(dialogs), m_bar(bar)
{
    setObjectName("FrmDBMain");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    BuildTabs();
    layout->addWidget(RzPageControl1);

    RzDBGrid1 = new QTableView;
    RzDBGrid1->setObjectName("RzDBGrid1");
    // The model reads FDTable directly and is parented to the window, so it is deleted with it.
    m_model = new TableModel(FDTable, this);
    RzDBGrid1->setModel(m_model);
    RzDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    RzDBGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    RzDBGrid1->setAlternatingRowColors(true);
    // AnyKeyPressed lets typing in a cell start an editor without a double click.
    RzDBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    QFont cells(U("宋体"));
    cells.setPixelSize(13);
    RzDBGrid1->setFont(cells);
    QFont titles(U("宋体"));
    titles.setPixelSize(12);
    RzDBGrid1->horizontalHeader()->setFont(titles);
    RzDBGrid1->verticalHeader()->setDefaultSectionSize(20);
    // The filter routes Ctrl+Del and Enter in the grid to eventFilter.
    RzDBGrid1->installEventFilter(this);
    layout->addWidget(RzDBGrid1, 1);
    BuildNavigator();
    layout->addWidget(DBNavigator);
    BuildRowMenu();

    // Creation: the editor shows an empty record until a row is loaded.
    LayoutTransform(TransformRecord());
    // Handlers are connected only after the first layout, so the values that layout sets in the
    // editors reach no store handler.
    ConnectHandlers();
    resize(1100, 640);
}

// Closes the connection and the table the grid reads before the widgets go.
TFrmDBMain::~TFrmDBMain()
{
    FDConnection.Close();
    FDTable.Close();
}

void TFrmDBMain::ConnectHandlers()
{
    // A cell edit the model cannot write is shown in an error box.
    connect(m_model, &TableModel::editFailed, this, [this](const QString& message) {
        m_prompt.Show(U("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    });
    // Only a mouse click loads the editors: the table is moved to the clicked row, then the tab's
    // flag list and monster editors are read.
    connect(RzDBGrid1, &QTableView::clicked, this, [this](const QModelIndex& index) {
        FDTable.MoveTo(index.row());
        RzDBGrid1CellClick();
    });
    // Keyboard and navigator movement move the current row without loading the editors.
    connect(RzDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Leaving a new row posts it (or drops it when nothing was typed).
                if (m_model->HasNewRow() && previous.isValid() && previous.row() == m_model->NewRow() &&
                    current.row() != previous.row())
                    QTimer::singleShot(0, this, [this] { m_model->PostNewRow(); });
                // The new row sits below the real records, so its index is not a record: with 5
                // records, row 5 fails 5 < 5 and FDTable stays where it is.
                if (current.isValid() && current.row() < FDTable.RecordCount())
                    FDTable.MoveTo(current.row());
            });
    connect(RzPageControl1, &QTabWidget::currentChanged, this, [this] { RzPageControl1PageChange(); });
    // All ten radio buttons run the same rule, whichever of the type or class groups they belong
    // to.
    for (QRadioButton* rb : {rb1, rb2, rb3, rb4, rb5, rb6, rb7, rb8, rb9, rb10})
        connect(rb, &QRadioButton::clicked, this, [this] { ClassButtonClick(); });
    connect(RzComboBox1, &QComboBox::currentIndexChanged, this, [this](int i) { RzComboBox1Change(i); });
    connect(RzComboBox2, &QComboBox::currentIndexChanged, this, [this](int i) { RzComboBox2Change(i); });
    // The numbers passed are tab indices, which NameSearch uses to pick its edit, exact box and
    // column.
    connect(RzButton1, &QPushButton::clicked, this, [this] { NameSearch(0); });
    connect(RzButton4, &QPushButton::clicked, this, [this] { NameSearch(1); });
    connect(RzButton5, &QPushButton::clicked, this, [this] { NameSearch(2); });
    connect(RzButton10, &QPushButton::clicked, this, [this] { NameSearch(9); });
    for (QCheckBox* box : FieldNameBoxes)
        connect(box, &QCheckBox::clicked, this, [this](bool checked) { RzCheckBox1Click(checked); });

    // A toggled line is written to the table at once; the line number picks which flag column.
    for (FlagCheckList* list : {CheckListStdItem, CheckListMonster, CheckListSkill, CheckListSuite})
        connect(list, &FlagCheckList::lineToggled, this, [this, list](int line) { StoreFlags(list, line); });
    // Even-numbered buttons set all marks, odd ones invert them; the suite list has no such
    // buttons.
    connect(RzButton2, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListStdItem, false); });
    connect(RzButton3, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListStdItem, true); });
    connect(RzButton6, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListMonster, false); });
    connect(RzButton7, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListMonster, true); });
    connect(RzButton9, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListSkill, false); });
    connect(RzButton11, &QPushButton::clicked, this, [this] { SelectAllFlags(CheckListSkill, true); });

    // The effect combo uses activated, which fires only on a user's choice, so LayoutTransform's
    // setCurrentIndex on it starts no store; the die-type combo's setCurrentIndex is covered by
    // m_layoutBusy instead.
    connect(cbbDieType, &QComboBox::currentIndexChanged, this, [this] { cbbDieTypeChange(cbbDieType); });
    connect(ComboBoxSpecialType, &QComboBox::activated, this, [this] { cbbDieTypeChange(ComboBoxSpecialType); });
    for (QSpinBox* spin : {edtMonHP, edtCurMonHP, EditSpecialTypeRate, EditSpecialTypeTime})
        connect(spin, &QSpinBox::valueChanged, this, [this, spin] { cbbDieTypeChange(spin); });
    connect(edtNextMonName, &QLineEdit::textChanged, this, [this] { cbbDieTypeChange(edtNextMonName); });
    connect(RzDBTrackBar1, &QSlider::valueChanged, this, [this](int p) { RzDBTrackBar1Change(p); });

    // Looks up the navigator's buttons by the object names BuildNavigator gives them.
    auto nav = [this](const char* name, auto&& slot) {
        connect(DBNavigator->findChild<QToolButton*>(name), &QToolButton::clicked, this, slot);
    };
    // Keeps the grid's current cell on FDTable's record and keeps the column; with no current cell
    // the column is -1 and becomes 0. When FDTable has no record (RecNo below 0) the grid is left
    // as it is.
    auto moveTo = [this](int row) {
        FDTable.MoveTo(row);
        if (FDTable.RecNo() >= 0)
            RzDBGrid1->setCurrentIndex(
                m_model->index(FDTable.RecNo(), std::max(RzDBGrid1->currentIndex().column(), 0)));
    };
    nav("NavFirst", [moveTo] { moveTo(0); });
    nav("NavPrior", [this, moveTo] { moveTo(FDTable.RecNo() - 1); });
    nav("NavNext", [this, moveTo] { moveTo(FDTable.RecNo() + 1); });
    nav("NavLast", [this, moveTo] { moveTo(FDTable.RecordCount() - 1); });
    // A new row is entered below the others and written when it is posted or left; a
    // cancel or a row left untouched writes nothing.
    nav("NavInsert", [this] {
        // BeginNewRow may open no row; only an opened one is made current and focused.
        m_model->BeginNewRow();
        if (m_model->HasNewRow()) {
            RzDBGrid1->setCurrentIndex(m_model->index(m_model->NewRow(), std::max(RzDBGrid1->currentIndex().column(), 0)));
            RzDBGrid1->setFocus();
        }
    });
    nav("NavDelete", [this] { DeleteCurrentRow(); });
    nav("NavEdit", [this] { RzDBGrid1->edit(RzDBGrid1->currentIndex()); });
    nav("NavPost", [this] {
        // Committing the open editor posts its value; a new row is then written whole.
        RzDBGrid1->setCurrentIndex(RzDBGrid1->currentIndex());
        RzDBGrid1->setFocus();
        // The new row's index is read before posting, because PostNewRow clears it. With 5 records
        // the new row is 5; after a post RecordCount is 6 > 5, so row 5 becomes current.
        const int newRow = m_model->NewRow();
        if (newRow >= 0 && m_model->PostNewRow() && FDTable.RecordCount() > newRow) {
            FDTable.MoveTo(newRow);
            RzDBGrid1->setCurrentIndex(m_model->index(newRow, std::max(RzDBGrid1->currentIndex().column(), 0)));
        }
    });
    nav("NavCancel", [this] {
        // An open cell editor is closed first so its text does not get posted after the cancel.
        if (QWidget* editor = RzDBGrid1->indexWidget(RzDBGrid1->currentIndex()))
            editor->close();
        const bool wasNew = m_model->HasNewRow();
        m_model->CancelNewRow();
        RzDBGrid1->reset();
        // Dropping the new row takes away the current cell, so it is put back on FDTable's record
        // at column 0.
        if (wasNew && FDTable.RecNo() >= 0)
            RzDBGrid1->setCurrentIndex(m_model->index(FDTable.RecNo(), 0));
    });
    nav("NavRefresh", [this] {
        try {
            // The model reloads even when the refresh fails, so the grid shows what the table
            // holds.
            FDTable.Refresh();
        } catch (const std::exception& e) {
            ReportError(e);
        }
        m_model->Reload();
    });
}

// Nothing happens without a current record or when the user declines the prompt.
void TFrmDBMain::DeleteCurrentRow()
{
    if (FDTable.RecNo() < 0 || !m_prompt.AskOkCancel(U("确认"), U("删除记录吗？")))
        return;
    try {
        // The row index is kept before the delete; FDTable is then moved to that same index in the
        // reloaded table.
        const int row = FDTable.RecNo();
        FDTable.Delete();
        m_model->Reload();
        FDTable.MoveTo(row);
        if (FDTable.RecNo() >= 0)
            RzDBGrid1->setCurrentIndex(
                m_model->index(FDTable.RecNo(), std::max(RzDBGrid1->currentIndex().column(), 0)));
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

void TFrmDBMain::ReportError(const std::exception& e)
{
    // All error boxes in the window go through the shared uncaught-error report.
    ReportUncaught(m_prompt, e);
}

// Shows a wait cursor for the open. The FileBackup is made with the backup flag and handed to the
// open sequence, which makes the copy before changing the file. After a good open, titles go back
// to field names, the field list is passed to the data list and the editors are loaded for the
// current row.
void TFrmDBMain::OpenDatabase(const QString& sDatabaseFile, bool backup)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        FileBackup copy(sDatabaseFile, backup);
        OpenDatabaseFile(sDatabaseFile, FDConnection, FDTable, m_prompt, &copy);
        m_model->ClearTitles();
        m_model->Reload();
        m_dataList.SetFieldNames(FDTable.FieldNames());
        RzDBGrid1CellClick();
    } catch (const std::exception& e) {
        // Not only the database's errors: out of memory or a bad conversion must not end
        // the program either.
        m_model->Reload();
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
}

void TFrmDBMain::Execute(quint8 btCode)
{
    switch (btCode) {
    case 0:
        ExportRows();
        break;
    case 1:
        ImportText();
        break;
    default:
        break;
    }
}

// selectedRows lists rows whose cells are all selected, which grid-wide row selection gives.
// Sorting puts them in table order, whatever the order of clicks: rows picked as 7 then 2 return
// {2, 7}.
std::vector<int> TFrmDBMain::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : RzDBGrid1->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- tabs and filters ----

LevelDataType TFrmDBMain::DataType() const
{
    // Tested in the order of the prefix table; the last is the case left over.
    if (rb1->isChecked())
        return LevelDataType::Plain;
    if (rb3->isChecked())
        return LevelDataType::Fly;
    if (rb2->isChecked())
        return LevelDataType::PFly;
    if (rb10->isChecked())
        return LevelDataType::XMental;
    // rb4 is not tested, so when it is checked, the result is Mental.
    return LevelDataType::Mental;
}

QString TFrmDBMain::TabTableName(int tab) const
{
    // Index 7 is never read: the level tab takes its name from the data type and class instead.
    static const char* const tables[] = {"StdItems", "Monster",   "Magic", "Evil",          "Tiger",
                                         "Dragon",   "TaoistPet", "",      "Goblin_YaoDan", "Suite"};
    // The clamp keeps any index inside the array: -1 gives StdItems and 12 gives Suite.
    if (tab != 7)
        return QString::fromLatin1(tables[std::clamp(tab, 0, 9)]);
    // rb5 to rb8 name a class; rb9, or no button checked, gives Spear.
    LevelClass cls = rb5->isChecked()   ? LevelClass::Warr
                     : rb6->isChecked() ? LevelClass::Wizard
                     : rb7->isChecked() ? LevelClass::Taos
                     : rb8->isChecked() ? LevelClass::Goblin
                                        : LevelClass::Spear;
    return LevelTableName(DataType(), cls);
}

void TFrmDBMain::ReopenTable()
{
    // Titles are cleared before the open so that the grid starts with the new table's own field
    // names.
    m_model->ClearTitles();
    try {
        FDTable.Open();
    } catch (const std::exception& e) {
        m_model->Reload();
        ReportError(e); // the grid stays empty until another table opens
        return;
    }
    m_model->Reload();
    // The data list gets the new table's field names only after a good open.
    m_dataList.SetFieldNames(FDTable.FieldNames());
}

void TFrmDBMain::RzPageControl1PageChange()
{
    // Without an open connection there is no table to switch to.
    if (!FDConnection.IsOpen())
        return;
    const int tab = RzPageControl1->currentIndex();
    // The old table's filter is cleared so that it does not carry over to the new table.
    FDTable.Close();
    FDTable.SetFilter(QString());
    FDTable.SetFiltered(false);
    FDTable.SetTableName(TabTableName(tab));
    // Resetting the combo raises its index change; with m_switching set, CategoryChange returns at
    // once instead of filtering a closed table.
    m_switching = true;
    if (tab == 0) {
        RzComboBox1->setCurrentIndex(0);
        RzEdit1->clear();
    } else if (tab == 1) {
        RzEdit2->clear();
    } else if (tab == 2) {
        RzEdit4->clear();
    }
    m_switching = false;
    ReopenTable();
}

// Works out the class from the buttons and lets ApplyClassRule decide whether rb8 and rb9 may be
// used. When cls comes out as Warr while rb5 is not checked, rb5 is checked so the buttons agree
// with the class. The table is then reopened, since the level table's name depends on type and
// class.
void TFrmDBMain::ClassButtonClick()
{
    LevelClass cls = rb5->isChecked()   ? LevelClass::Warr
                     : rb6->isChecked() ? LevelClass::Wizard
                     : rb7->isChecked() ? LevelClass::Taos
                     : rb8->isChecked() ? LevelClass::Goblin
                                        : LevelClass::Spear;
    const bool enabled = ApplyClassRule(DataType(), cls);
    if (cls == LevelClass::Warr && !rb5->isChecked())
        rb5->setChecked(true);
    rb8->setEnabled(enabled);
    rb9->setEnabled(enabled);
    RzPageControl1PageChange();
}

void TFrmDBMain::AfterFilterChange()
{
    m_model->Reload();
}

void TFrmDBMain::RzComboBox1Change(int index)
{
    CategoryChange(RzComboBox1, QStringLiteral("StdMode"), index);
}

void TFrmDBMain::RzComboBox2Change(int index)
{
    CategoryChange(RzComboBox2, QStringLiteral("Race"), index);
}

// Entry 0 means every row: the filter is emptied but left switched on. Any other entry filters on
// the number stored as that entry's item data. The model reloads even after an error, so the grid
// matches the table.
void TFrmDBMain::CategoryChange(QComboBox* combo, const QString& column, int index)
{
    if (m_switching || index < 0 || !FDTable.Active())
        return; // typed text that names no entry leaves the filter as it is
    try {
        if (index == 0) {
            FDTable.SetFiltered(false);
            FDTable.SetFilter(QString());
            FDTable.SetFiltered(true);
        } else {
            const TabFilter f = CategoryFilter(column, combo->itemData(index).toInt());
            FDTable.SetFiltered(false);
            FDTable.ApplyFilter(f.text, f.condition);
        }
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

// Tabs 0, 1 and 2 use their own edit and exact box; any other tab uses RzEdit5 and RzCheckBox10.
// Skills search magname, tab 9 searches Describe, and the others search Name. The search gives up
// only when the table is inactive and the connection is closed.
void TFrmDBMain::NameSearch(int tab)
{
    QLineEdit* edit = tab == 0 ? RzEdit1 : tab == 1 ? RzEdit2 : tab == 2 ? RzEdit4 : RzEdit5;
    QCheckBox* exact = tab == 0 ? CheckBox2 : tab == 1 ? CheckBox4 : tab == 2 ? CheckBox6 : RzCheckBox10;
    const QString column = tab == 2 ? QStringLiteral("magname") : tab == 9 ? QStringLiteral("Describe") : "Name";
    const QString prefix = tab == 2 ? QStringLiteral("Magname") : tab == 9 ? QStringLiteral("Describe") : "Name";
    if (!FDTable.Active() && !FDConnection.IsOpen())
        return;
    try {
        // Empty text removes the filter. Tabs 0 and 9 reopen the whole table, which on tab 0 also
        // resets the category combo; the other tabs just reload.
        if (edit->text().isEmpty()) {
            edit->setFocus();
            FDTable.SetFiltered(false);
            if (tab == 0 || tab == 9)
                RzPageControl1PageChange();
            else
                AfterFilterChange();
            return;
        }
        const TabFilter f = NameFilter(column, prefix, edit->text(), exact->isChecked());
        FDTable.SetFiltered(false);
        FDTable.ApplyFilter(f.text, f.condition);
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

// Checked shows the raw field names; unchecked shows the captions for the current tab and data
// type.
void TFrmDBMain::RzCheckBox1Click(bool checked)
{
    if (checked) {
        m_model->ClearTitles();
        return;
    }
    m_model->SetTitles(ColumnTitles(RzPageControl1->currentIndex(), DataType()));
}

bool TFrmDBMain::eventFilter(QObject* watched, QEvent* event)
{
    // The right-button press is swallowed so that the row selection stays as it was.
    if (watched == RzDBGrid1->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true; // the menu comes with the context-menu event; the selection stays
    if (watched == RzDBGrid1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifier test is exact: Ctrl+Shift+Del is not caught.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            DeleteCurrentRow();
            return true;
        }
        // Enter moves one cell to the right in the same row and is swallowed even on the last
        // column. With 5 columns, column 3 goes to 4, and column 4 stays.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QModelIndex current = RzDBGrid1->currentIndex();
            if (current.isValid() && current.column() + 1 < m_model->columnCount())
                RzDBGrid1->setCurrentIndex(m_model->index(current.row(), current.column() + 1));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmDBMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Both showing and resizing recompute the flag list widths from the window width.
    FormResize();
}

void TFrmDBMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TFrmDBMain::FormResize()
{
    // In a 1100-pixel window the widths are 800 for items and skills, 490 for monsters and 790 for
    // suites.
    CheckListStdItem->SetListWidth(width() - 300);
    CheckListSkill->SetListWidth(width() - 300);
    CheckListMonster->SetListWidth(width() - 610);
    CheckListSuite->SetListWidth(width() - 300 - 10);
}

// ---- the row hook and the editors ----

void TFrmDBMain::RzDBGrid1CellClick()
{
    // Tabs 0, 1, 2 and 9 have editors tied to the row; other tabs load nothing. Any exception is
    // swallowed, so a failed read leaves the editors as they were.
    try {
        switch (RzPageControl1->currentIndex()) {
        case 0:
            LoadFlags(CheckListStdItem);
            break;
        case 1:
            LoadFlags(CheckListMonster);
            LoadMonsterEditors();
            break;
        case 2:
            LoadFlags(CheckListSkill);
            break;
        case 9:
            LoadFlags(CheckListSuite);
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // The editors keep what they showed.
    }
}

// Writes to FDTable's current record and tells the model which row to repaint. Nothing is written
// when the table is inactive or empty.
void TFrmDBMain::StoreColumn(const QString& column, const QVariant& value)
{
    if (!FDTable.Active() || FDTable.RecordCount() == 0)
        return;
    try {
        FDTable.Edit();
        FDTable.SetFieldValue(column, value);
        FDTable.Post();
        m_model->RowChanged(FDTable.RecNo());
    } catch (const std::exception&) {
        // Cancel drops the half-done edit so that the record is not left in edit state.
        FDTable.Cancel(); // dropped without a message
    }
}

namespace {
// The column of a list's line: the item list keeps two columns.
QString FlagColumn(const FlagCheckList* list, int line, int& first, int& last)
{
    first = 0;
    last = int(list->Table().size()) - 1;
    if (list->objectName() == QLatin1String("CheckListStdItem")) {
        if (line < 15) {
            last = 14;
            return QStringLiteral("Reserved");
        }
        first = 15;
        return QStringLiteral("SPCode");
    }
    // Every other list keeps all its lines in one column: Special for suites, SPCode for monsters
    // and skills.
    return list->objectName() == QLatin1String("CheckListSuite") ? QStringLiteral("Special") : QStringLiteral("SPCode");
}
} // namespace

void TFrmDBMain::LoadFlags(FlagCheckList* list)
{
    // The marks start as they are, so lines no column covers keep their marks.
    std::vector<bool> marks = list->Marks();
    const int lines = int(list->Table().size());
    for (int line = 0; line < lines;) {
        int first, last;
        const QString column = FlagColumn(list, line, first, last);
        // This return comes before SetMarks, so the list shows none of the groups read so far.
        if (FDTable.FieldIndex(column) < 0)
            return; // a column the table lacks stops the loading
        // The column is read as 64 bits, then narrowed to 32 bits for LoadMarks.
        LoadMarks(list->Table(), marks, first, last, qint32(FDTable.FieldValue(column).toLongLong()));
        // Jumps past the group just read: on the item list that is two passes, 0 to 14 and then 15
        // to the end.
        line = last + 1;
    }
    list->SetMarks(marks);
}

void TFrmDBMain::StoreFlags(FlagCheckList* list, int line)
{
    int first, last;
    const QString column = FlagColumn(list, line, first, last);
    // The column's whole value is rebuilt from every mark in the line's group, not only the
    // toggled line.
    StoreColumn(column, QVariant(qint64(FlagValue(list->Table(), list->Marks(), first, last))));
}

void TFrmDBMain::SelectAllFlags(FlagCheckList* list, bool invert)
{
    if (invert)
        list->InvertMarks();
    else
        list->SetAllMarks();
    if (list == CheckListStdItem) {
        StoreFlags(list, 0);
        StoreFlags(list, 15);
    } else {
        StoreFlags(list, 0);
    }
}

void TFrmDBMain::LoadMonsterEditors()
{
    // Signals are blocked so that setting the slider does not run its handler twice.
    RzDBTrackBar1->blockSignals(true);
    RzDBTrackBar1->setValue(int(FDTable.FieldValue(QStringLiteral("NAMECOLOR")).toLongLong()));
    RzDBTrackBar1->blockSignals(false);
    // Running the handler by hand repaints the preview and stores the position it was just given.
    RzDBTrackBar1Change(RzDBTrackBar1->value());
    const QVariant ai = FDTable.FieldValue(QStringLiteral("AI"));
    // The AI column may arrive as bytes or as text; text is turned into bytes with Latin-1.
    const QByteArray bytes = ai.typeId() == QMetaType::QByteArray ? ai.toByteArray() : ai.toString().toLatin1();
    const TransformRecord record = TransformRecord::FromStored(bytes);
    // Cleared so that a row load always lays out, even if a store left it set.
    m_skipLayout = false;
    LayoutTransform(record);
}

void TFrmDBMain::LayoutTransform(const TransformRecord& given)
{
    // Set by the store handler for spin and name edits, so those edits keep the value being typed.
    if (m_skipLayout)
        return;
    // While busy, the value changes below reach cbbDieTypeChange, which returns without storing.
    m_layoutBusy = true;
    const TransformLayout l = LayoutForKind(given.Kind());
    // Kinds whose layout has zeroRecord show a default record instead of the stored one.
    const TransformRecord record = l.zeroRecord ? TransformRecord() : given;
    for (QWidget* w :
         std::initializer_list<QWidget*>{edtNextMonName, edtMonHP, cbbDieType, Label14, Label15, edtCurMonHP})
        w->hide();
    edtMonHP->setToolTip(QString());
    edtCurMonHP->move(194, 39);
    edtMonHP->setMinimum(1);
    edtMonHP->setMaximum(l.amountMax);
    Label14->setText(l.label14);
    Label15->setText(l.label15);
    if (l.amountHint)
        edtMonHP->setToolTip(U("复活时间不能超过清理尸体的时间。"));
    edtCurMonHP->move(l.secondPos);
    cbbDieType->show();
    edtMonHP->setVisible(l.showAmount);
    Label14->setVisible(l.showLabel14);
    edtNextMonName->setVisible(l.showName);
    Label15->setVisible(l.showLabel15);
    edtCurMonHP->setVisible(l.showSecond);
    if (l.showSecond)
        edtCurMonHP->raise(); // it sits over the blanks of Label15
    cbbDieType->setCurrentIndex(record.Kind());
    edtMonHP->setValue(record.Amount()); // the spin edits clamp: 0 shows as 1
    edtCurMonHP->setValue(record.SecondAmount());
    edtNextMonName->setText(record.NextMonster());
    const bool effect = record.Effect() != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{Label13, Label16, EditSpecialTypeRate, EditSpecialTypeTime})
        w->setVisible(effect);
    // An effect the list does not name shows no choice, and is kept as it is on a write.
    m_shownEffect = record.Effect();
    // An effect past the combo's entries shows as no choice: with 4 entries, effect 6 gives -1,
    // and m_shownEffect keeps 6 for the next write.
    ComboBoxSpecialType->setCurrentIndex(record.Effect() < ComboBoxSpecialType->count() ? record.Effect() : -1);
    EditSpecialTypeRate->setValue(record.EffectChance());
    EditSpecialTypeTime->setValue(record.EffectTime());
    m_layoutBusy = false;
}

// Builds a whole record from every editor, not only the one changed, and stores it in AI as Base64
// text. Only the two combos can change which parts show, so only they lay out again. For spins and
// the name, LayoutTransform returns at once because m_skipLayout is set. The catch clears both
// flags so that later layouts and stores still run.
void TFrmDBMain::cbbDieTypeChange(QObject* sender)
{
    if (m_layoutBusy || !FDTable.Active() || FDTable.RecordCount() == 0)
        return;
    TransformRecord record;
    record.SetKind(cbbDieType->currentIndex());
    record.SetAmount(edtMonHP->value());
    record.SetSecondAmount(edtCurMonHP->value());
    record.SetNextMonster(edtNextMonName->text());
    record.SetEffect(ComboBoxSpecialType->currentIndex() >= 0 ? ComboBoxSpecialType->currentIndex() : m_shownEffect);
    record.SetEffectChance(EditSpecialTypeRate->value());
    record.SetEffectTime(EditSpecialTypeTime->value());
    StoreColumn(QStringLiteral("AI"), QVariant(record.Bytes().toBase64()));
    try {
        if (sender == cbbDieType || sender == ComboBoxSpecialType) {
            LayoutTransform(record);
        } else {
            m_skipLayout = true;
            LayoutTransform(record);
            m_skipLayout = false;
        }
    } catch (const std::exception&) {
        m_skipLayout = false;
        m_layoutBusy = false;
    }
}

void TFrmDBMain::RzDBTrackBar1Change(int position)
{
    QPalette p = LableMonNameColor->palette();
    // The preview colour comes from NameColorPreview for the slider position; the position itself
    // is stored in NAMECOLOR.
    p.setColor(QPalette::WindowText, QColor(NameColorPreview(position)));
    LableMonNameColor->setPalette(p);
    StoreColumn(QStringLiteral("NAMECOLOR"), QVariant(qint64(position)));
}
