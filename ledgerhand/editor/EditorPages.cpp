/*
 * Builds the editor's tab pages: a plain page with only the field-name check box, search pages
 * whose controls are described by the rows of kSearchPages, a monster page that adds transform,
 * effect and name-colour editors, and a level page that picks its table by data type and class.
 * The pages change the table only through signals (searchRequested, categoryChosen, columnEdited,
 * transformEdited, tableChosen, fieldNamesToggled) that carry what the user asked for. The owner
 * answers by calling ShowRow, ClearRow, AcceptCategory, RevertCategory or ResetFilter. ShowRow
 * fills the controls from the data set's current row, and the name-colour slider is moved with its
 * signals blocked so that showing a row never writes it.
 */
#include "ledgerhand/editor/EditorPages.h"

#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/editor/FlagCheckList.h"
#include "ledgerhand/editor/TransformEditor.h"
#include "platform/WidgetNames.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

QLabel* Label(const char* text)
{
    return new QLabel(U(text));
}

// The text goes through U, so an & inside it marks the button's mnemonic. The tooltip is set only
// when a hint is given.
QPushButton* Button(const QString& name, const char* text, const char* hint = nullptr)
{
    auto* button = new QPushButton(U(text));
    button->setObjectName(name);
    if (hint)
        button->setToolTip(U(hint));
    return button;
}
} // namespace

// ---- every tab ----

TabPage::TabPage(EditorTab tab, QWidget* parent) : QWidget(parent), m_tab(tab) {}

// A page with only the filter group holding the field-name box. The stretch after it keeps the
// group at its natural width on the left.
TabPage* TabPage::Plain(EditorTab tab)
{
    auto* page = new TabPage(tab);
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* box = new QVBoxLayout(filter);
    box->addWidget(page->FieldNameBox());
    box->addStretch();
    row->addWidget(filter);
    row->addStretch();
    return page;
}

// Each call creates a new box and overwrites m_fieldNames, so a page calls it once. The object
// name carries the tab's index, which keeps each page's box distinct. The box is connected through
// clicked, which Qt emits for user clicks but not for setChecked, so only the user's choice raises
// fieldNamesToggled.
QCheckBox* TabPage::FieldNameBox()
{
    m_fieldNames = new QCheckBox(U("显示数据库字段名"));
    m_fieldNames->setObjectName(QStringLiteral("showFieldNames%1").arg(TabIndex(m_tab)));
    m_fieldNames->setToolTip(U("显示数据库中各字段的名称。"));
    m_fieldNames->setChecked(true);
    connect(m_fieldNames, &QCheckBox::clicked, this, &TabPage::fieldNamesToggled);
    return m_fieldNames;
}

// This needs FieldNameBox to have run. Plain, BuildFilter and the LevelPage constructor each call
// it.
bool TabPage::ShowsFieldNames() const
{
    return m_fieldNames->isChecked();
}

// These defaults do nothing; the pages that show row data, flag lists or resizable lists override
// them.
void TabPage::ShowRow(const TableDataSet&) {}

void TabPage::SetEditorsEnabled(bool) {}

void TabPage::FitToWindowWidth(int) {}

// ---- name search, category, flag list ----

// What differs between the search pages; the controls are named prefix + "Name", "Exact",
// "Search", "SelectAll", "Invert", "Flags".
struct SearchPage::Setup {
    EditorTab tab;
    const char* prefix;
    const char* nameLabel;
    const char* nameHint;
    bool exactHint; // "查找必须完全匹配物品名称的数据库记录。"
    // None builds no combo. Filter fills the combo with categories and reacts to choices. Disabled
    // creates the combo disabled and empty.
    enum class Category { None, Filter, Disabled } category;
    const char* categoryName;
    const char* categoryHint;
    // This is read only for Category::Filter.
    const std::vector<TItemCheck>& (*categories)(); // the Filter combo's entries
    bool searchEnabled;                             // 心魔 has no name to search yet
    // When this is null, the page gets no flag list, no button column and a plain filter group.
    const std::vector<TItemCheck>& (*flags)();      // none: no flag list
    int flagColumns;
    // With a window 1200 wide and a margin of 300, the list is given 900.
    int listMargin; // the window's width less the list's
    // Only when this is set are the select-all and invert buttons created.
    const char* selectAllHint;
    const char* invertHint;
    bool emptySearchReopens; // an emptied search opens the tab's table again
};

namespace {
// The table of setups is defined further down, after Setup is complete.
const SearchPage::Setup* SetupOf(EditorTab tab);
}

// The flag list is added after construction so it sits to the right of the filter column.
// MonsterPage calls AddFlagList itself, after its editors.
SearchPage* SearchPage::Make(EditorTab tab)
{
    auto* page = new SearchPage(*SetupOf(tab), tab);
    page->AddFlagList();
    return page;
}

SearchPage::SearchPage(const Setup& setup, EditorTab tab) : TabPage(tab), m_setup(setup)
{
    auto* row = new QHBoxLayout(this);
    auto* filter = new QGroupBox(U("显示过滤"));
    BuildFilter(filter);
    if (!m_setup.flags) {
        row->addWidget(filter);
        row->addStretch();
        return;
    }
    // The filter box with the list's two buttons under it, in a column narrow enough to
    // leave the list its width.
    auto* column = new QVBoxLayout;
    // The fixed width keeps the column narrow, so the flag list added later gets the row's
    // remaining width.
    filter->setFixedWidth(kFilterWidth);
    column->addWidget(filter);
    // Suite has a flag list but no hints, so its buttons stay null. SetEditorsEnabled skips null
    // widgets for that reason.
    if (m_setup.selectAllHint) {
        const QString prefix = QString::fromLatin1(m_setup.prefix);
        m_selectAll = Button(prefix + QStringLiteral("SelectAll"), "全选(&A)", m_setup.selectAllHint);
        m_invert = Button(prefix + QStringLiteral("Invert"), "反选(&N)", m_setup.invertHint);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(m_selectAll);
        buttons->addWidget(m_invert);
        buttons->addStretch();
        column->addLayout(buttons);
        connect(m_selectAll, &QPushButton::clicked, this, &SearchPage::SelectAllFlags);
        connect(m_invert, &QPushButton::clicked, this, &SearchPage::InvertFlags);
    }
    column->addStretch();
    row->addLayout(column);
}

void SearchPage::BuildFilter(QGroupBox* filter)
{
    // Row 0 holds the label and the name edit over two columns. Row 1 holds the exact box and the
    // search button. The category goes in row 2 when there is one, and the field-name box comes
    // last across all three columns.
    auto* grid = new QGridLayout(filter);
    const QString prefix = QString::fromLatin1(m_setup.prefix);
    m_name = new QLineEdit;
    m_name->setObjectName(prefix + QStringLiteral("Name"));
    if (m_setup.nameHint)
        m_name->setToolTip(U(m_setup.nameHint));
    m_exact = new QCheckBox(U("精确查找"));
    m_exact->setObjectName(prefix + QStringLiteral("Exact"));
    // exactHint is only a switch; every page that sets it gets the same tooltip text.
    if (m_setup.exactHint)
        m_exact->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    m_search = Button(prefix + QStringLiteral("Search"), "查找(&F)");
    if (m_setup.category != Setup::Category::None)
        BuildCategory();
    QLabel* label = Label(m_setup.nameLabel);
    // The only entry with searchEnabled false is Evil, whose category is Disabled, so m_category
    // exists by the time it is disabled here.
    if (!m_setup.searchEnabled)
        for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_exact, m_search, m_category, label})
            w->setEnabled(false);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(m_exact, 1, 1);
    grid->addWidget(m_search, 1, 2);
    int next = 2;
    if (m_category) {
        grid->addWidget(Label("分类编号:"), 2, 0);
        grid->addWidget(m_category, 2, 1, 1, 2);
        ++next;
    }
    grid->addWidget(FieldNameBox(), next, 0, 1, 3);
    connect(m_search, &QPushButton::clicked, this, &SearchPage::Search);
}

void SearchPage::BuildCategory()
{
    // The combo is named from categoryName. Its tooltip is set only when a hint is given.
    m_category = Named(new QComboBox, m_setup.categoryName);
    if (m_setup.categoryHint)
        m_category->setToolTip(U(m_setup.categoryHint));
    // A disabled combo gets no entries and no connection, so it never emits categoryChosen.
    if (m_setup.category == Setup::Category::Disabled) {
        m_category->setEnabled(false);
        return;
    }
    if (m_setup.tab == EditorTab::Monsters) {
        // On the monster page the user can type to find a race, and NoInsert keeps typed text from
        // adding entries.
        m_category->setEditable(true);
        m_category->setInsertPolicy(QComboBox::NoInsert);
    }
    // "无" carrying "nil", then "code-name" carrying the code.
    m_category->addItem(U("无"), QStringLiteral("nil"));
    // Each entry after index 0 stores its code as text, which CategoryFilterAt reads back with
    // toInt.
    for (const TItemCheck& entry : m_setup.categories())
        m_category->addItem(CategoryEntryText(entry), QString::number(entry.Code));
    m_category->setMaxVisibleItems(20);
    m_category->setCurrentIndex(0);
    // The connection is made after setCurrentIndex(0), so building the combo raises no
    // categoryChosen.
    connect(m_category, &QComboBox::currentIndexChanged, this, &SearchPage::ChooseCategory);
}

// This relies on the page's layout being the QHBoxLayout made in the SearchPage constructor.
// Stretch factor 1 gives the scroll area the row's spare width.
void SearchPage::AddFlagList()
{
    if (!m_setup.flags)
        return;
    // The object name is the prefix plus Flags, for example itemFlags.
    m_flags = Named(new FlagCheckList, (m_setup.prefix + std::string("Flags")).c_str());
    static_cast<QHBoxLayout*>(layout())->addWidget(new FlagScrollArea(m_flags), 1, Qt::AlignTop);
    m_flags->Fill(m_setup.flags(), m_setup.flagColumns);
    connect(m_flags, &FlagCheckList::lineToggled, this, &SearchPage::StoreFlagLine);
}

// An empty name edit means no name filter. Otherwise the tab's name column and LIKE prefix are
// combined with the typed text and the exact flag.
std::optional<TabFilter> SearchPage::TypedNameFilter() const
{
    if (m_name->text().isEmpty())
        return std::nullopt;
    const TabInfo& info = TabInfoOf(Tab());
    return NameFilter(QString::fromLatin1(info.nameColumn), QString::fromLatin1(info.nameLikePrefix), m_name->text(),
                      m_exact->isChecked());
}

void SearchPage::FocusName()
{
    m_name->setFocus();
}

bool SearchPage::EmptySearchReopens() const
{
    return m_setup.emptySearchReopens;
}

std::optional<TabFilter> SearchPage::CategoryFilterAt(int index) const
{
    // Index 0 is the entry that stands for no category.
    if (index == 0)
        return std::nullopt;
    return CategoryFilter(QString::fromLatin1(TabInfoOf(Tab()).categoryColumn), m_category->itemData(index).toInt());
}

void SearchPage::AcceptCategory(int index)
{
    // The index is kept so RevertCategory can return to it when a later choice is refused.
    m_shownCategory = index;
    // The name search no longer filters: its edit shows so.
    m_name->clear();
}

void SearchPage::RevertCategory()
{
    // The blocker stops the reset from raising categoryChosen again.
    const QSignalBlocker quiet(m_category);
    m_category->setCurrentIndex(m_shownCategory);
}

void SearchPage::ShowNoCategory()
{
    // Pages with a disabled combo, or none at all, keep their combo as it is.
    if (m_setup.category != Setup::Category::Filter)
        return;
    const QSignalBlocker quiet(m_category);
    m_category->setCurrentIndex(0);
    m_shownCategory = 0;
}

void SearchPage::ResetFilter()
{
    ShowNoCategory();
    m_name->clear();
}

void SearchPage::Search()
{
    emit searchRequested();
}

void SearchPage::ChooseCategory(int index)
{
    emit categoryChosen(index);
}

void SearchPage::ShowRow(const TableDataSet& table)
{
    if (!m_flags)
        return;
    // The marks start from what the list shows, so lines outside the table's flag columns keep
    // their state.
    std::vector<bool> marks = m_flags->Marks();
    for (const FlagColumn* flags : FlagColumnsOf(TableName())) {
        if (table.FieldIndex(flags->column) < 0)
            return; // a column the table lacks stops the loading
        // Each flag column spreads its integer value over its lines first to last.
        LoadMarks(m_flags->Table(), marks, flags->first, flags->last,
                  qint32(table.FieldValue(flags->column).toLongLong()));
    }
    // Reached only when every flag column exists, so a missing column leaves the list showing its
    // previous marks.
    m_flags->SetMarks(marks);
}

void SearchPage::ClearRow()
{
    // Every line of the flag table is unmarked.
    if (m_flags)
        m_flags->SetMarks(std::vector<bool>(m_flags->Table().size(), false));
}

void SearchPage::SetEditorsEnabled(bool enabled)
{
    // Null widgets are skipped, so pages without a flag list or without buttons are handled too.
    for (QWidget* w : std::initializer_list<QWidget*>{m_flags, m_selectAll, m_invert})
        if (w)
            w->setEnabled(enabled);
}

void SearchPage::FitToWindowWidth(int width)
{
    // A page without a flag list ignores the width.
    if (m_flags)
        m_flags->SetListWidth(width - m_setup.listMargin);
}

void SearchPage::StoreFlagLine(int line)
{
    // A line outside every flag column emits nothing. Otherwise the whole column's value is
    // rebuilt from all the marks in its range, not just the toggled line.
    if (const FlagColumn* flags = FlagColumnAt(TableName(), line))
        emit columnEdited(flags->column,
                          QVariant(qint64(FlagValue(m_flags->Table(), m_flags->Marks(), flags->first, flags->last))));
}

void SearchPage::SelectAllFlags()
{
    m_flags->SetAllMarks();
    StoreAllFlags();
}

void SearchPage::InvertFlags()
{
    m_flags->InvertMarks();
    StoreAllFlags();
}

void SearchPage::StoreAllFlags()
{
    // Each column's first line stands for the column, so one columnEdited is emitted per flag
    // column.
    for (const FlagColumn* flags : FlagColumnsOf(TableName()))
        StoreFlagLine(flags->first);
}

namespace {
// The fields follow Setup's order. The Evil row disables the search and has no flag list, category
// entries or buttons.
const SearchPage::Setup kSearchPages[] = {
    {EditorTab::Items, "item", "物品名称:", "过滤显示指定的物品数据，输入物品名称后，单击查找按钮，支持模糊查找。",
     true, SearchPage::Setup::Category::Filter, "itemCategory", "过滤显示指定类型的物品数据。", &ItemCategories, true,
     &StdItemChecks, 10, 300, "全部选择所有物品属性及物品规则。", "选择除当前选中项目外的其余所有物品属性或物品规则。",
     true},
    {EditorTab::Monsters, "monster", "怪物名称:", nullptr, true, SearchPage::Setup::Category::Filter, "monsterRace",
     nullptr, &MonsterRaces, true, &MonsterChecks, 4, 610, "全部选择所有物品属性及物品规则。",
     "选择除当前选中项目外的其余所有物品属性或物品规则。", false},
    {EditorTab::Skills, "skill", "技能名称:", nullptr, true, SearchPage::Setup::Category::Disabled, "skillCategory",
     nullptr, nullptr, true, &SkillChecks, 3, 300, "全部选择所有技能规则。", "选择除当前选中项目外的其余所有技能规则。",
     false},
    {EditorTab::Evil, "evil", "心魔名称:", nullptr, false, SearchPage::Setup::Category::Disabled, "evilCategory",
     nullptr, nullptr, false, nullptr, 0, 0, nullptr, nullptr, false},
    {EditorTab::Suite, "suite", "套装描述:", nullptr, true, SearchPage::Setup::Category::None, nullptr, nullptr,
     nullptr, true, &SuiteChecks, 7, 310, nullptr, nullptr, true},
};

const SearchPage::Setup* SetupOf(EditorTab tab)
{
    // Returns the first entry whose tab matches, or null when no entry does.
    for (const SearchPage::Setup& setup : kSearchPages)
        if (setup.tab == tab)
            return &setup;
    return nullptr;
}
} // namespace

// ---- 怪物 ----

MonsterPage::MonsterPage() : SearchPage(*SetupOf(EditorTab::Monsters), EditorTab::Monsters)
{
    // Transform group, effect group and the name-colour row are stacked in a column that goes
    // between the filter column and the flag list.
    auto* editors = new QVBoxLayout;
    m_transform = new TransformEditor(this);
    editors->addWidget(m_transform->TransformGroup());
    editors->addWidget(m_transform->EffectGroup());
    auto* colour = new QHBoxLayout;
    m_nameColourPreview = Named(Label("怪物名字颜色:"), "nameColourPreview");
    QFont bold = m_nameColourPreview->font();
    bold.setBold(true);
    m_nameColourPreview->setFont(bold);
    // The game draws names on a dark map: preview them on a dark ground, so that the white
    // of position 0 and the light entries stay readable.
    QPalette black = m_nameColourPreview->palette();
    black.setColor(QPalette::WindowText, Qt::white); // palette position 0 previews white
    black.setColor(QPalette::Window, QColor(48, 48, 48));
    m_nameColourPreview->setPalette(black);
    m_nameColourPreview->setAutoFillBackground(true);
    m_nameColourPreview->setContentsMargins(4, 2, 4, 2);
    // The slider spans positions 0 to 255 and moves 10 per page step.
    m_nameColour = Named(new QSlider(Qt::Horizontal), "nameColour");
    m_nameColour->setRange(0, 255);
    m_nameColour->setPageStep(10);
    m_nameColour->setTickPosition(QSlider::NoTicks);
    colour->addWidget(m_nameColourPreview);
    colour->addWidget(m_nameColour);
    editors->addLayout(colour);
    // The editors column is added after the SearchPage filter column. AddFlagList then appends the
    // flag list last.
    static_cast<QHBoxLayout*>(layout())->addLayout(editors);
    AddFlagList();
    // Transform edits are forwarded as transformEdited; this page does not write them itself.
    connect(m_transform, &TransformEditor::recordEdited, this, &MonsterPage::transformEdited);
    connect(m_nameColour, &QSlider::valueChanged, this, &MonsterPage::ChangeNameColour);
}

void MonsterPage::ShowRow(const TableDataSet& table)
{
    SearchPage::ShowRow(table);
    // Showing a row never writes it: the slider is set quietly and only previews.
    ShowNameColour(int(table.FieldValue(QStringLiteral("NAMECOLOR")).toLongLong()));
    const QVariant ai = table.FieldValue(QStringLiteral("AI"));
    // A blob is taken as its bytes, and any other value as its text in Latin-1.
    const QByteArray bytes = ai.typeId() == QMetaType::QByteArray ? ai.toByteArray() : ai.toString().toLatin1();
    m_transform->ShowRecord(TransformRecord::FromStored(bytes));
}

void MonsterPage::ClearRow()
{
    SearchPage::ClearRow();
    // Position 0 is shown, and the transform editor is given an empty record.
    ShowNameColour(0);
    m_transform->ShowRecord(TransformRecord());
}

void MonsterPage::SetEditorsEnabled(bool enabled)
{
    SearchPage::SetEditorsEnabled(enabled);
    // The transform editor and the slider follow the same switch as the flag list and its buttons.
    m_transform->SetEditable(enabled);
    m_nameColour->setEnabled(enabled);
}

void MonsterPage::ShowTransform(const TransformRecord& record)
{
    m_transform->ShowRecord(record);
}

void MonsterPage::ShowNameColour(int position)
{
    {
        // The blocker keeps this setValue from reaching ChangeNameColour, so showing a row writes
        // nothing.
        const QSignalBlocker quiet(m_nameColour);
        m_nameColour->setValue(position);
    }
    QPalette p = m_nameColourPreview->palette();
    // The preview reads the slider, not the argument, so an out-of-range position such as 300 is
    // first clamped by the slider to 255.
    p.setColor(QPalette::WindowText, QColor(NameColorPreview(m_nameColour->value())));
    m_nameColourPreview->setPalette(p);
}

void MonsterPage::ChangeNameColour(int position)
{
    // This runs only for valueChanged with signals unblocked, which happens when the user moves
    // the slider.
    ShowNameColour(position);
    emit columnEdited(QStringLiteral("NAMECOLOR"), QVariant(qint64(position)));
}

// ---- 人物等级属性 ----

LevelPage::LevelPage() : TabPage(EditorTab::Levels)
{
    auto* row = new QHBoxLayout(this);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* box = new QVBoxLayout(filter);
    box->addWidget(FieldNameBox());
    box->addStretch();
    row->addWidget(filter);
    auto* types = new QGroupBox(U("数据类型"));
    auto* typeGrid = new QGridLayout(types);
    m_normalLevels = Named(new QRadioButton(U("普通人物属性")), "normalLevels");
    m_ascensionLevels = Named(new QRadioButton(U("元神飞升属性")), "ascensionLevels");
    m_celestialLevels = Named(new QRadioButton(U("天人人物属性")), "celestialLevels");
    m_mentalArtLevels = Named(new QRadioButton(U("天元心法属性")), "mentalArtLevels");
    m_immortalArtLevels = Named(new QRadioButton(U("仙元心法属性")), "immortalArtLevels");
    auto* typeGroup = new QButtonGroup(types);
    int i = 0;
    // Three buttons per row: indexes 0 to 2 fill row 0, and 3 and 4 fill row 1.
    for (QRadioButton* rb :
         {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_immortalArtLevels}) {
        typeGroup->addButton(rb);
        typeGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
    // Each QButtonGroup keeps its buttons exclusive, so checking one button unchecks the rest of
    // its group.
    m_normalLevels->setChecked(true);
    row->addWidget(types);
    auto* classes = new QGroupBox(U("职业属性"));
    auto* classGrid = new QGridLayout(classes);
    m_warrior = Named(new QRadioButton(U("战士")), "warrior");
    m_wizard = Named(new QRadioButton(U("魔法师")), "wizard");
    m_taoist = Named(new QRadioButton(U("道士")), "taoist");
    m_demonist = Named(new QRadioButton(U("妖士")), "demonist");
    m_lancer = Named(new QRadioButton(U("枪灵")), "lancer");
    auto* classGroup = new QButtonGroup(classes);
    i = 0;
    for (QRadioButton* rb : {m_warrior, m_wizard, m_taoist, m_demonist, m_lancer}) {
        classGroup->addButton(rb);
        classGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
    m_warrior->setChecked(true);
    row->addWidget(classes);
    row->addStretch();
    // All ten buttons raise tableChosen through clicked. setChecked in RestoreChoice and
    // ApplyChoiceRule therefore does not raise it.
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_warrior,
                             m_wizard, m_taoist, m_demonist, m_lancer, m_immortalArtLevels})
        connect(rb, &QRadioButton::clicked, this, &LevelPage::ChooseTable);
}

LevelDataType LevelPage::DataType() const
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

LevelClass LevelPage::Class() const
{
    // The warrior button is checked at construction, and the last case falls to Spear.
    return m_warrior->isChecked()    ? LevelClass::Warr
           : m_wizard->isChecked()   ? LevelClass::Wizard
           : m_taoist->isChecked()   ? LevelClass::Taos
           : m_demonist->isChecked() ? LevelClass::Goblin
                                     : LevelClass::Spear;
}

QString LevelPage::TableName() const
{
    return LevelTableName(DataType(), Class());
}

void LevelPage::RememberChoice()
{
    // Records the checked state of all ten buttons, for RestoreChoice.
    m_shownChoice.clear();
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels,
                             m_immortalArtLevels, m_warrior, m_wizard, m_taoist, m_demonist, m_lancer})
        m_shownChoice.push_back({rb, rb->isChecked()});
}

void LevelPage::RestoreChoice()
{
    // Only buttons that were checked are set. The exclusive groups then uncheck their other
    // buttons.
    for (auto [button, on] : m_shownChoice)
        if (on)
            button->setChecked(true);
}

void LevelPage::ApplyChoiceRule()
{
    // cls is handed to ApplyClassRule as a variable. When it comes back as Warr while the warrior
    // button is off, the warrior button is checked.
    LevelClass cls = Class();
    const bool enabled = ApplyClassRule(DataType(), cls);
    if (cls == LevelClass::Warr && !m_warrior->isChecked())
        m_warrior->setChecked(true);
    // The returned flag decides whether the demonist and lancer buttons can be chosen.
    m_demonist->setEnabled(enabled);
    m_lancer->setEnabled(enabled);
}

void LevelPage::ChooseTable()
{
    // The signal carries nothing. The receiver reads TableName, DataType and Class from the page.
    emit tableChosen();
}
