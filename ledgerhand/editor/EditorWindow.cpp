#include "ledgerhand/editor/EditorWindow.h"

#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "platform/CodePage.h"
#include "platform/ErrorReport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

EditorWindow::EditorWindow(Prompt& prompt, FieldOrderDialog& dataList, QProgressBar& bar, FileDialogs* dialogs,
                       QWidget* parent)
    : QWidget(parent), m_prompt(prompt), m_dataList(dataList), m_dialogs(dialogs), m_bar(bar)
{
    setObjectName("editorWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_readOnlyNote = new QLabel;
    m_readOnlyNote->setObjectName("readOnlyNote");
    m_readOnlyNote->setWordWrap(true);
    m_readOnlyNote->setStyleSheet(QStringLiteral("background: #fff3c4; color: #7a4b00; padding: 4px;"));
    m_readOnlyNote->hide();
    layout->addWidget(m_readOnlyNote);
    BuildTabs();
    layout->addWidget(m_tabs);

    m_grid = new QTableView;
    m_grid->setObjectName("grid");
    m_model = new TableModel(m_table, this);
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setAlternatingRowColors(true);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    QFont cells(U("宋体"));
    cells.setPixelSize(13);
    m_grid->setFont(cells);
    QFont titles(U("宋体"));
    titles.setPixelSize(12);
    m_grid->horizontalHeader()->setFont(titles);
    m_grid->verticalHeader()->setDefaultSectionSize(20);
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);
    BuildNavigator();
    layout->addWidget(m_navigator);
    BuildRowMenu();

    // Creation: the editor shows an empty record until a row is loaded.
    LayoutTransform(TransformRecord());
    ConnectHandlers();
    resize(1100, 640);
}

EditorWindow::~EditorWindow()
{
    m_connection.Close();
    m_table.Close();
}

void EditorWindow::ConnectHandlers()
{
    connect(m_model, &TableModel::editFailed, this, [this](const QString& message) {
        m_prompt.Show(U("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    });
    // A refusal comes while the grid commits its editor: the box and the editor come back
    // once the commit has ended, on the same cell with what was typed.
    connect(m_model, &TableModel::valueRefused, this,
            [this](const QModelIndex& index, const QVariant& typed, const QString& message) {
                m_refusedEdit = true;
                const QPersistentModelIndex cell(index);
                QTimer::singleShot(0, this, [this, cell, typed, message] { ReopenRefusedCell(cell, typed, message); });
            });
    connect(m_model, &TableModel::textNotCarried, this, [this](const QModelIndex& index, const QString& characters) {
        const QString column = m_model->headerData(index.column(), Qt::Horizontal).toString();
        QTimer::singleShot(0, this, [this, column, characters] {
            m_prompt.Show(U("提示"),
                          U("字段 %1 中的字符“%2”不在游戏使用的中文代码页(936)里：导出、复制到剪贴板和游戏中都会变成“?”。")
                              .arg(column, characters),
                          PromptIcon::Warning, PromptButtons::Ok);
        });
    });
    connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.row() < m_table.RecordCount())
            m_table.MoveTo(index.row());
        SyncEditors();
    });
    // Every movement of the current row, by mouse, keyboard or navigator, loads the editors.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Leaving a new row posts it (or drops it when nothing was typed).
                if (m_model->HasNewRow() && previous.isValid() && previous.row() == m_model->NewRow() &&
                    current.row() != previous.row())
                    QTimer::singleShot(0, this, [this] {
                        if (m_model->PostNewRow())
                            SyncEditors();
                    });
                if (current.isValid() && current.row() < m_table.RecordCount())
                    m_table.MoveTo(current.row());
                SyncEditors();
            });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { TabChanged(); });
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_warrior, m_wizard, m_taoist, m_demonist, m_lancer, m_immortalArtLevels})
        connect(rb, &QRadioButton::clicked, this, [this] { ClassButtonClick(); });
    connect(m_itemCategory, &QComboBox::currentIndexChanged, this, [this](int i) { ItemCategoryChanged(i); });
    connect(m_monsterRace, &QComboBox::currentIndexChanged, this, [this](int i) { MonsterRaceChanged(i); });
    connect(m_itemSearch, &QPushButton::clicked, this, [this] { NameSearch(EditorTab::Items); });
    connect(m_monsterSearch, &QPushButton::clicked, this, [this] { NameSearch(EditorTab::Monsters); });
    connect(m_skillSearch, &QPushButton::clicked, this, [this] { NameSearch(EditorTab::Skills); });
    connect(m_suiteSearch, &QPushButton::clicked, this, [this] { NameSearch(EditorTab::Suite); });
    for (QCheckBox* box : m_fieldNameBoxes)
        connect(box, &QCheckBox::clicked, this, [this](bool checked) { ShowFieldNamesClicked(checked); });

    for (FlagCheckList* list : {m_itemFlags, m_monsterFlags, m_skillFlags, m_suiteFlags})
        connect(list, &FlagCheckList::lineToggled, this, [this, list](int line) { StoreFlags(list, line); });
    connect(m_itemSelectAll, &QPushButton::clicked, this, [this] { SelectAllFlags(m_itemFlags, false); });
    connect(m_itemInvert, &QPushButton::clicked, this, [this] { SelectAllFlags(m_itemFlags, true); });
    connect(m_monsterSelectAll, &QPushButton::clicked, this, [this] { SelectAllFlags(m_monsterFlags, false); });
    connect(m_monsterInvert, &QPushButton::clicked, this, [this] { SelectAllFlags(m_monsterFlags, true); });
    connect(m_skillSelectAll, &QPushButton::clicked, this, [this] { SelectAllFlags(m_skillFlags, false); });
    connect(m_skillInvert, &QPushButton::clicked, this, [this] { SelectAllFlags(m_skillFlags, true); });

    connect(m_transformKind, &QComboBox::currentIndexChanged, this, [this] { TransformEdited(m_transformKind); });
    connect(m_effect, &QComboBox::activated, this, [this] { TransformEdited(m_effect); });
    for (QSpinBox* spin : {m_transformAmount, m_secondAmount, m_effectChance, m_effectTime})
        connect(spin, &QSpinBox::valueChanged, this, [this, spin] { TransformEdited(spin); });
    connect(m_nextMonster, &QLineEdit::textChanged, this, [this] { TransformEdited(m_nextMonster); });
    // The record holds 14 bytes of the name: typing stops there, between two characters.
    connect(m_nextMonster, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString outside = CharactersOutsideAnsi(text);
        if (!outside.isEmpty())
            QToolTip::showText(m_nextMonster->mapToGlobal(QPoint(0, m_nextMonster->height())),
                               U("字符“%1”不在游戏使用的中文代码页(936)里，存入后会变成“?”。").arg(outside),
                               m_nextMonster);
        const QString fitted = FitNextMonster(text);
        if (fitted == text)
            return;
        m_nextMonster->setText(fitted);
        QToolTip::showText(m_nextMonster->mapToGlobal(QPoint(0, m_nextMonster->height())),
                           U("变身怪物名最多14个字节（7个汉字），“%1”没有保存。").arg(text.mid(fitted.size())),
                           m_nextMonster);
    });
    connect(m_nameColour, &QSlider::valueChanged, this, [this](int p) { NameColourChanged(p); });

    auto nav = [this](const char* name, auto&& slot) {
        connect(m_navigator->findChild<QToolButton*>(name), &QToolButton::clicked, this, slot);
    };
    auto moveTo = [this](int row) {
        m_table.MoveTo(row);
        if (m_table.RecNo() >= 0)
            m_grid->setCurrentIndex(
                m_model->index(m_table.RecNo(), std::max(m_grid->currentIndex().column(), 0)));
    };
    nav("NavFirst", [moveTo] { moveTo(0); });
    nav("NavPrior", [this, moveTo] { moveTo(m_table.RecNo() - 1); });
    nav("NavNext", [this, moveTo] { moveTo(m_table.RecNo() + 1); });
    nav("NavLast", [this, moveTo] { moveTo(m_table.RecordCount() - 1); });
    // A new row is entered below the others and written when it is posted or left; a
    // cancel or a row left untouched writes nothing.
    nav("NavInsert", [this] {
        m_model->BeginNewRow();
        if (m_model->HasNewRow()) {
            // A new row starts at its first column (the key of most tables).
            m_grid->scrollTo(m_model->index(m_model->NewRow(), 0));
            m_grid->setCurrentIndex(m_model->index(m_model->NewRow(), 0));
            m_grid->setFocus();
        }
    });
    nav("NavDelete", [this] { DeleteCurrentRow(); });
    nav("NavEdit", [this] { m_grid->edit(m_grid->currentIndex()); });
    nav("NavPost", [this] {
        // Committing the open editor posts its value; a new row is then written whole.
        m_grid->setCurrentIndex(m_grid->currentIndex());
        m_grid->setFocus();
        const int newRow = m_model->NewRow();
        if (newRow >= 0 && m_model->PostNewRow() && m_table.RecordCount() > newRow) {
            m_table.MoveTo(newRow);
            m_grid->setCurrentIndex(m_model->index(newRow, std::max(m_grid->currentIndex().column(), 0)));
            SyncEditors(); // the row is the table's now: the editors show it
        }
    });
    nav("NavCancel", [this] {
        if (QWidget* editor = m_grid->indexWidget(m_grid->currentIndex()))
            editor->close();
        const bool wasNew = m_model->HasNewRow();
        m_model->CancelNewRow();
        m_grid->reset();
        if (wasNew && m_table.RecNo() >= 0)
            m_grid->setCurrentIndex(m_model->index(m_table.RecNo(), 0));
    });
    nav("NavRefresh", [this] {
        try {
            m_table.Refresh();
        } catch (const std::exception& e) {
            ReportError(e);
        }
        m_model->Reload();
    });
}

void EditorWindow::MakeReadOnly(const QString& reason)
{
    m_readOnlyReason = reason;
    m_model->SetReadOnly(true);
    m_readOnlyNote->setText(reason);
    m_readOnlyNote->show();
    for (const char* name : {"NavInsert", "NavDelete", "NavEdit", "NavPost", "NavCancel"})
        m_navigator->findChild<QToolButton*>(name)->setEnabled(false);
    SetEditorsEnabled(false);
    m_extIdPanel->hide();
}

void EditorWindow::DeleteCurrentRow()
{
    if (!m_readOnlyReason.isEmpty())
        return;
    if (m_table.RecNo() < 0)
        return;
    // The question names the row: its number in the grid and its first two values.
    QStringList shown;
    for (int field = 0; field < std::min<int>(2, int(m_table.Fields().size())); ++field)
        shown << m_table.Value(m_table.RecNo(), field).toString();
    if (m_prompt.Show(U("确认"),
                      U("删除记录吗？\n表 %1 第 %2 行：%3").arg(m_table.TableName()).arg(m_table.RecNo() + 1).arg(shown.join(u' ')),
                      PromptIcon::Question, PromptButtons::OkCancelSafe) != PromptAnswer::Ok)
        return;
    try {
        const ChangeHistory::Action record(&m_history, U("删除记录"));
        const int row = m_table.RecNo();
        m_table.Delete();
        m_model->Reload();
        m_table.MoveTo(row);
        if (m_table.RecNo() >= 0)
            m_grid->setCurrentIndex(
                m_model->index(m_table.RecNo(), std::max(m_grid->currentIndex().column(), 0)));
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

void EditorWindow::ReportError(const std::exception& e)
{
    ReportUncaught(m_prompt, e);
}

void EditorWindow::OpenDatabase(const QString& path, bool backup)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_backup = std::make_unique<FileBackup>(path, backup);
        if (!OpenDatabaseFile(path, m_connection, m_table, m_prompt, m_backup.get()))
            MakeReadOnly(U("只读：数据库的文字仍是旧的代码页936存储，打开时没有转换为Unicode（拒绝了转换或转换失败）。"
                           "为免新旧两种编码的文字混在一起，本窗口只能查看，不能修改。请关闭后重新打开并同意转换。"));
        // After the open's conversion and upgrade, which the backup copy covers.
        else if (const QString said = m_history.Attach(m_connection, QStringLiteral("ledgerhand")); !said.isEmpty())
            m_prompt.Inform(U("提示"), said, PromptIcon::Warning);
        m_model->ClearTitles();
        m_model->Reload();
        m_dataList.SetFieldNames(m_table.FieldNames());
        ShowCurrentRow();
    } catch (const std::exception& e) {
        // Not only the database's errors: out of memory or a bad conversion must not end
        // the program either.
        m_model->Reload();
        ReportUncaught(m_prompt, e);
        return;
    }
    QApplication::restoreOverrideCursor();
}

void EditorWindow::Execute(quint8 command)
{
    switch (command) {
    case 0:
        ExportRows();
        break;
    case 1:
        if (!m_readOnlyReason.isEmpty()) {
            m_prompt.Show(U("提示"), m_readOnlyReason, PromptIcon::Warning, PromptButtons::Ok);
            break;
        }
        ImportText();
        break;
    default:
        break;
    }
}

std::vector<int> EditorWindow::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- tabs and filters ----

LevelDataType EditorWindow::DataType() const
{
    // Tested in the order of the prefix table; the last is the case left over.
    if (m_normalLevels->isChecked())
        return LevelDataType::Plain;
    if (m_celestialLevels->isChecked())
        return LevelDataType::Fly;
    if (m_ascensionLevels->isChecked())
        return LevelDataType::PFly;
    if (m_immortalArtLevels->isChecked())
        return LevelDataType::XMental;
    return LevelDataType::Mental;
}

QString EditorWindow::TabTableName(EditorTab tab) const
{
    if (tab != EditorTab::Levels)
        return TabTable(tab);
    LevelClass cls = m_warrior->isChecked()   ? LevelClass::Warr
                     : m_wizard->isChecked() ? LevelClass::Wizard
                     : m_taoist->isChecked() ? LevelClass::Taos
                     : m_demonist->isChecked() ? LevelClass::Goblin
                                        : LevelClass::Spear;
    return LevelTableName(DataType(), cls);
}

void EditorWindow::ReopenTable()
{
    m_model->ClearTitles();
    try {
        m_table.Open();
    } catch (const std::exception& e) {
        m_model->Reload();
        ReportError(e); // the grid stays empty until another table opens
        return;
    }
    m_model->Reload();
    m_dataList.SetFieldNames(m_table.FieldNames());
    // The headers follow the tab's "显示数据库字段名" box.
    const EditorTab tab = TabAt(m_tabs->currentIndex());
    if (!m_fieldNameBoxes[TabIndex(tab)]->isChecked())
        m_model->SetTitles(ColumnTitles(tab, DataType()));
    ShowCurrentRow();
}

void EditorWindow::TabChanged()
{
    if (!m_connection.IsOpen())
        return;
    const EditorTab tab = TabAt(m_tabs->currentIndex());
    if (!ResolvePendingNewRow()) {
        // Stay on the row being entered.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(TabIndex(m_shownTab));
        return;
    }
    m_shownTab = tab;
    m_shownLevelButtons.clear();
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_immortalArtLevels,
                             m_warrior, m_wizard, m_taoist, m_demonist, m_lancer})
        m_shownLevelButtons.push_back({rb, rb->isChecked()});
    m_table.Close();
    m_table.SetFilter(QString());
    m_table.SetFiltered(false);
    m_table.SetTableName(TabTableName(tab));
    m_switching = true;
    if (tab == EditorTab::Items) {
        m_itemCategory->setCurrentIndex(0);
        m_shownItemCategory = 0;
        m_itemName->clear();
    } else if (tab == EditorTab::Monsters) {
        // The tab opens unfiltered: no control may show a filter that is not in force.
        m_monsterRace->setCurrentIndex(0);
        m_shownMonsterRace = 0;
        m_monsterName->clear();
    } else if (tab == EditorTab::Skills) {
        m_skillName->clear();
    } else if (tab == EditorTab::Suite) {
        m_suiteName->clear();
    }
    m_switching = false;
    ReopenTable();
}

void EditorWindow::ClassButtonClick()
{
    if (!ResolvePendingNewRow()) {
        // The buttons go back to the table still shown.
        for (auto [button, on] : m_shownLevelButtons)
            if (on)
                button->setChecked(true);
        return;
    }
    LevelClass cls = m_warrior->isChecked()   ? LevelClass::Warr
                     : m_wizard->isChecked() ? LevelClass::Wizard
                     : m_taoist->isChecked() ? LevelClass::Taos
                     : m_demonist->isChecked() ? LevelClass::Goblin
                                        : LevelClass::Spear;
    const bool enabled = ApplyClassRule(DataType(), cls);
    if (cls == LevelClass::Warr && !m_warrior->isChecked())
        m_warrior->setChecked(true);
    m_demonist->setEnabled(enabled);
    m_lancer->setEnabled(enabled);
    TabChanged();
}

void EditorWindow::AfterFilterChange()
{
    m_model->Reload();
    ShowCurrentRow();
}

void EditorWindow::ShowCurrentRow()
{
    // A reload leaves the grid without a current cell: the data set's row becomes current
    // again (without selecting it) and the view starts at the top.
    m_grid->scrollToTop();
    if (m_table.Active() && m_table.RecNo() >= 0)
        m_grid->selectionModel()->setCurrentIndex(m_model->index(m_table.RecNo(), 0), QItemSelectionModel::NoUpdate);
    SyncEditors();
}

void EditorWindow::ReopenRefusedCell(const QPersistentModelIndex& cell, const QVariant& typed, const QString& message)
{
    m_refusedEdit = false;
    if (cell.isValid()) {
        m_grid->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
        if (!m_grid->indexWidget(cell))
            m_grid->edit(cell);
        if (auto* line = qobject_cast<QLineEdit*>(m_grid->indexWidget(cell))) {
            line->setText(typed.toString());
            line->selectAll();
        }
    }
    m_prompt.Show(U("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    if (QWidget* editor = cell.isValid() ? m_grid->indexWidget(cell) : nullptr)
        editor->setFocus();
}

bool EditorWindow::ResolvePendingNewRow()
{
    if (!m_model->HasNewRow())
        return true;
    // What the open editor holds belongs to the row.
    if (QWidget* editor = m_grid->indexWidget(m_grid->currentIndex())) {
        m_refusedEdit = false;
        QMetaObject::invokeMethod(m_grid, "commitData", Q_ARG(QWidget*, editor));
        if (m_refusedEdit)
            return false;
    }
    if (!m_model->NewRowHasValues()) {
        m_model->CancelNewRow();
        return true;
    }
    const PromptAnswer answer = m_prompt.Show(U("提示"), U("新增的记录还没有保存。是否保存？\n是：保存；否：放弃这条记录；取消：回到这条记录。"),
                                              PromptIcon::Question, PromptButtons::YesNoCancel);
    if (answer == PromptAnswer::Cancel) {
        m_grid->setFocus();
        return false;
    }
    if (answer == PromptAnswer::No) {
        m_model->CancelNewRow();
        return true;
    }
    return m_model->PostNewRow();
}

void EditorWindow::closeEvent(QCloseEvent* event)
{
    if (!ResolvePendingNewRow()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void EditorWindow::ItemCategoryChanged(int index)
{
    CategoryChange(m_itemCategory, QString::fromLatin1(TabInfoOf(EditorTab::Items).categoryColumn), index);
}

void EditorWindow::MonsterRaceChanged(int index)
{
    CategoryChange(m_monsterRace, QString::fromLatin1(TabInfoOf(EditorTab::Monsters).categoryColumn), index);
}

void EditorWindow::CategoryChange(QComboBox* combo, const QString& column, int index)
{
    if (m_switching || index < 0 || !m_table.Active())
        return; // typed text that names no entry leaves the filter as it is
    int& shown = combo == m_itemCategory ? m_shownItemCategory : m_shownMonsterRace;
    if (!ResolvePendingNewRow()) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(shown);
        return;
    }
    shown = index;
    // The name search no longer filters: its edit shows so.
    (combo == m_itemCategory ? m_itemName : m_monsterName)->clear();
    try {
        if (index == 0) {
            m_table.ApplyNoFilter();
        } else {
            const TabFilter f = CategoryFilter(column, combo->itemData(index).toInt());
            m_table.ApplyFilter(f.text, f.condition);
        }
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

void EditorWindow::NameSearch(EditorTab tab)
{
    QLineEdit* edit = tab == EditorTab::Items      ? m_itemName
                      : tab == EditorTab::Monsters ? m_monsterName
                      : tab == EditorTab::Skills   ? m_skillName
                                                   : m_suiteName;
    QCheckBox* exact = tab == EditorTab::Items      ? m_itemExact
                       : tab == EditorTab::Monsters ? m_monsterExact
                       : tab == EditorTab::Skills   ? m_skillExact
                                                    : m_suiteExact;
    const QString column = QString::fromLatin1(TabInfoOf(tab).nameColumn);
    const QString prefix = QString::fromLatin1(TabInfoOf(tab).nameLikePrefix);
    if (!m_table.Active() && !m_connection.IsOpen())
        return;
    if (!ResolvePendingNewRow())
        return;
    // The category filter is replaced: its combo shows "无".
    if (QComboBox* category = tab == EditorTab::Items      ? m_itemCategory
                              : tab == EditorTab::Monsters ? m_monsterRace
                                                           : nullptr) {
        const QSignalBlocker quiet(category);
        category->setCurrentIndex(0);
        (tab == EditorTab::Items ? m_shownItemCategory : m_shownMonsterRace) = 0;
    }
    try {
        if (edit->text().isEmpty()) {
            edit->setFocus();
            if (tab == EditorTab::Items || tab == EditorTab::Suite) {
                TabChanged(); // opens the tab's table unfiltered
            } else {
                m_table.SetFiltered(false);
                AfterFilterChange();
            }
            return;
        }
        const TabFilter f = NameFilter(column, prefix, edit->text(), exact->isChecked());
        m_table.ApplyFilter(f.text, f.condition);
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

void EditorWindow::ShowFieldNamesClicked(bool checked)
{
    if (checked) {
        m_model->ClearTitles();
        return;
    }
    m_model->SetTitles(ColumnTitles(TabAt(m_tabs->currentIndex()), DataType()));
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true; // the menu comes with the context-menu event; the selection stays
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            DeleteCurrentRow();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QPersistentModelIndex from = m_grid->currentIndex();
            auto advance = [this, from] {
                if (from.isValid() && from == m_grid->currentIndex() && from.column() + 1 < m_model->columnCount())
                    m_grid->setCurrentIndex(m_model->index(from.row(), from.column() + 1));
            };
            if (m_grid->indexWidget(from)) {
                // The editor commits once this key has passed: move on only when the value
                // was taken, never while the commit runs.
                m_refusedEdit = false;
                QTimer::singleShot(0, this, [this, advance] {
                    if (!m_refusedEdit && !m_grid->indexWidget(m_grid->currentIndex()))
                        advance();
                });
                return true;
            }
            advance();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormResize();
}

void EditorWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void EditorWindow::FormResize()
{
    m_itemFlags->SetListWidth(width() - 300);
    m_skillFlags->SetListWidth(width() - 300);
    m_monsterFlags->SetListWidth(width() - 610);
    m_suiteFlags->SetListWidth(width() - 300 - 10);
}

// ---- undo, redo ----

QString EditorWindow::SenderCaption() const
{
    QObject* from = sender();
    if (from == m_extIdRun)
        return m_orderExtIds->text();
    if (const auto* action = qobject_cast<QAction*>(from))
        return action->text();
    if (const auto* button = qobject_cast<QAbstractButton*>(from))
        return button->text();
    return QString();
}

bool EditorWindow::ApplyHistory(const QString& caption, const std::function<HistoryOutcome(bool)>& step)
{
    if (!m_connection.IsOpen() || !m_history.Recording())
        return false;
    m_table.Cancel(); // an edit not yet posted is not part of the history
    HistoryOutcome outcome;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        outcome = step(false);
        if (!outcome.conflicts.empty()) {
            QApplication::restoreOverrideCursor();
            QStringList rows;
            for (size_t i = 0; i < outcome.conflicts.size() && i < 20; ++i)
                rows.append(outcome.conflicts[i].Text());
            if (outcome.conflicts.size() > 20)
                rows.append(U("……共 %1 行").arg(outcome.conflicts.size()));
            if (!m_prompt.AskYesNo(caption, U("以下行在此之后已被其他程序修改，%1没有改变任何数据：\n%2\n\n是否%1其余的行？")
                                                .arg(caption, rows.join(u'\n'))))
                return false;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            outcome = step(true);
        }
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ReportUncaught(m_prompt, e);
        return false;
    }
    QApplication::restoreOverrideCursor();
    if (outcome.entries == 0) {
        m_prompt.Inform(U("提示"), U("没有可以%1的修改。").arg(caption));
        return false;
    }
    // The grid and the editors read the table again, on the row where the change happened.
    const int column = std::max(m_grid->currentIndex().column(), 0);
    const int keep = m_table.RecNo();
    ReopenTable();
    if (outcome.lastTable.compare(m_table.TableName(), Qt::CaseInsensitive) == 0)
        m_table.MoveToRowId(outcome.lastRowid);
    else if (keep >= 0 && keep < m_table.RecordCount())
        m_table.MoveTo(keep);
    if (m_table.RecNo() >= 0)
        m_grid->setCurrentIndex(m_model->index(m_table.RecNo(), column));
    RowClicked();
    return true;
}

bool EditorWindow::UndoLast()
{
    return ApplyHistory(U("撤销"), [this](bool skip) { return m_history.Undo(1, skip); });
}

bool EditorWindow::RedoNext()
{
    return ApplyHistory(U("重做"), [this](bool skip) { return m_history.Redo(1, skip); });
}

bool EditorWindow::UndoToEntry(qint64 entry)
{
    return ApplyHistory(U("撤销"), [this, entry](bool skip) { return m_history.UndoTo(entry, skip); });
}
