#include "ledgerhand/editor/EditorWindow.h"

#include "ledgerhand/database/OpenSequence.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"
#include "platform/ErrorReport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QToolButton>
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
    connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex& index) {
        m_table.MoveTo(index.row());
        RowClicked();
    });
    // Keyboard and navigator movement move the current row without loading the editors.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // Leaving a new row posts it (or drops it when nothing was typed).
                if (m_model->HasNewRow() && previous.isValid() && previous.row() == m_model->NewRow() &&
                    current.row() != previous.row())
                    QTimer::singleShot(0, this, [this] { m_model->PostNewRow(); });
                if (current.isValid() && current.row() < m_table.RecordCount())
                    m_table.MoveTo(current.row());
            });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { TabChanged(); });
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_warrior, m_wizard, m_taoist, m_demonist, m_lancer, m_immortalArtLevels})
        connect(rb, &QRadioButton::clicked, this, [this] { ClassButtonClick(); });
    connect(m_itemCategory, &QComboBox::currentIndexChanged, this, [this](int i) { ItemCategoryChanged(i); });
    connect(m_monsterRace, &QComboBox::currentIndexChanged, this, [this](int i) { MonsterRaceChanged(i); });
    connect(m_itemSearch, &QPushButton::clicked, this, [this] { NameSearch(0); });
    connect(m_monsterSearch, &QPushButton::clicked, this, [this] { NameSearch(1); });
    connect(m_skillSearch, &QPushButton::clicked, this, [this] { NameSearch(2); });
    connect(m_suiteSearch, &QPushButton::clicked, this, [this] { NameSearch(9); });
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
            m_grid->setCurrentIndex(m_model->index(m_model->NewRow(), std::max(m_grid->currentIndex().column(), 0)));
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

void EditorWindow::DeleteCurrentRow()
{
    if (m_table.RecNo() < 0 || !m_prompt.AskOkCancel(U("确认"), U("删除记录吗？")))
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
        OpenDatabaseFile(path, m_connection, m_table, m_prompt, m_backup.get());
        // After the open's conversion and upgrade, which the backup copy covers.
        if (const QString said = m_history.Attach(m_connection, QStringLiteral("ledgerhand")); !said.isEmpty())
            m_prompt.Inform(U("提示"), said, PromptIcon::Warning);
        m_model->ClearTitles();
        m_model->Reload();
        m_dataList.SetFieldNames(m_table.FieldNames());
        RowClicked();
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

QString EditorWindow::TabTableName(int tab) const
{
    static const char* const tables[] = {"StdItems", "Monster",   "Magic", "Evil",          "Tiger",
                                         "Dragon",   "TaoistPet", "",      "Goblin_YaoDan", "Suite"};
    if (tab != 7)
        return QString::fromLatin1(tables[std::clamp(tab, 0, 9)]);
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
}

void EditorWindow::TabChanged()
{
    if (!m_connection.IsOpen())
        return;
    const int tab = m_tabs->currentIndex();
    m_table.Close();
    m_table.SetFilter(QString());
    m_table.SetFiltered(false);
    m_table.SetTableName(TabTableName(tab));
    m_switching = true;
    if (tab == 0) {
        m_itemCategory->setCurrentIndex(0);
        m_itemName->clear();
    } else if (tab == 1) {
        m_monsterName->clear();
    } else if (tab == 2) {
        m_skillName->clear();
    }
    m_switching = false;
    ReopenTable();
}

void EditorWindow::ClassButtonClick()
{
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
}

void EditorWindow::ItemCategoryChanged(int index)
{
    CategoryChange(m_itemCategory, QStringLiteral("StdMode"), index);
}

void EditorWindow::MonsterRaceChanged(int index)
{
    CategoryChange(m_monsterRace, QStringLiteral("Race"), index);
}

void EditorWindow::CategoryChange(QComboBox* combo, const QString& column, int index)
{
    if (m_switching || index < 0 || !m_table.Active())
        return; // typed text that names no entry leaves the filter as it is
    try {
        if (index == 0) {
            m_table.SetFiltered(false);
            m_table.SetFilter(QString());
            m_table.SetFiltered(true);
        } else {
            const TabFilter f = CategoryFilter(column, combo->itemData(index).toInt());
            m_table.SetFiltered(false);
            m_table.ApplyFilter(f.text, f.condition);
        }
    } catch (const std::exception& e) {
        ReportError(e);
    }
    AfterFilterChange();
}

void EditorWindow::NameSearch(int tab)
{
    QLineEdit* edit = tab == 0 ? m_itemName : tab == 1 ? m_monsterName : tab == 2 ? m_skillName : m_suiteName;
    QCheckBox* exact = tab == 0 ? m_itemExact : tab == 1 ? m_monsterExact : tab == 2 ? m_skillExact : m_suiteExact;
    const QString column = tab == 2 ? QStringLiteral("magname") : tab == 9 ? QStringLiteral("Describe") : "Name";
    const QString prefix = tab == 2 ? QStringLiteral("Magname") : tab == 9 ? QStringLiteral("Describe") : "Name";
    if (!m_table.Active() && !m_connection.IsOpen())
        return;
    try {
        if (edit->text().isEmpty()) {
            edit->setFocus();
            m_table.SetFiltered(false);
            if (tab == 0 || tab == 9)
                TabChanged();
            else
                AfterFilterChange();
            return;
        }
        const TabFilter f = NameFilter(column, prefix, edit->text(), exact->isChecked());
        m_table.SetFiltered(false);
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
    m_model->SetTitles(ColumnTitles(m_tabs->currentIndex(), DataType()));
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
            const QModelIndex current = m_grid->currentIndex();
            if (current.isValid() && current.column() + 1 < m_model->columnCount())
                m_grid->setCurrentIndex(m_model->index(current.row(), current.column() + 1));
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
