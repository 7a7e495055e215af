// The controls of the editor window: tabs, filter boxes, flag lists, the transform editor,
// the grid and its navigator.
#include "ledgerhand/editor/EditorWindow.h"
#include "platform/WidgetNames.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

QLabel* Label(const char* text, QWidget* parent = nullptr)
{
    return new QLabel(U(text), parent);
}

// Spin boxes start at 1, so a stored value of 0 shows as 1. Keyboard tracking makes valueChanged
// fire on each keystroke, which stores the value while it is being typed.
QSpinBox* Spin(const char* name, int maximum, QWidget* parent)
{
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(1, maximum);
    spin->setValue(1);
    spin->setKeyboardTracking(true);
    return spin;
}

// Buttons are made without a parent; the layout they are added to places them in the page. The
// tooltip is set only when a hint is given.
QPushButton* Button(const char* name, const char* text, const char* hint = nullptr)
{
    auto* button = Named(new QPushButton(U(text)), name);
    if (hint)
        button->setToolTip(U(hint));
    return button;
}
// The transform and effect groups place their controls at fixed points measured from the
// group's top edge (Y 17 and below), as if the title took 15 pixels. A canvas under the
// title, laid out by the group, keeps them off the frame whatever height the style gives
// the title. Height: the lowest control's bottom, measured the same way.
QWidget* GroupCanvas(QGroupBox* group, int height)
{
    auto* canvas = new QWidget(group);
    // The canvas takes the group's 330-pixel width and the given height, both less the canvas
    // origin, because its children are shifted by that origin.
    canvas->setFixedSize(330 - EditorWindow::kCanvasOrigin.x(), height - EditorWindow::kCanvasOrigin.y());
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(canvas);
    // A fixed size policy keeps the group at the canvas size, so the fixed positions inside it
    // hold.
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return canvas;
}

// Shifts each direct child by the canvas origin, from group coordinates into canvas coordinates.
// It must run after every setGeometry on the canvas, and only once, since a second call shifts
// everything again.
void PlaceOnCanvas(QWidget* canvas)
{
    for (QWidget* w : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->move(w->pos() - EditorWindow::kCanvasOrigin);
}
} // namespace

// The filter box of a tab with the list's two buttons under it, in a column narrow enough
// to leave the list its width.
QVBoxLayout* EditorWindow::FilterColumn(QGroupBox* filter, QPushButton* all, QPushButton* invert)
{
    // The invert button is added only with the select-all button. The suite tab passes neither.
    // The closing stretch keeps the filter at the top of the column.
    auto* column = new QVBoxLayout;
    filter->setFixedWidth(kFilterWidth);
    column->addWidget(filter);
    if (all) {
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(all);
        buttons->addWidget(invert);
        buttons->addStretch();
        column->addLayout(buttons);
    }
    column->addStretch();
    return column;
}

// The box is stored at the tab's index in m_fieldNameBoxes, which BuildTabs sizes before any tab
// is built. The objectName carries the same index, for example "showFieldNames2" for index 2.
QCheckBox* EditorWindow::FieldNameBox(EditorTab tab)
{
    auto* box = new QCheckBox(U("显示数据库字段名"));
    box->setObjectName(QStringLiteral("showFieldNames%1").arg(TabIndex(tab)));
    box->setToolTip(U("显示数据库中各字段的名称。"));
    box->setChecked(true);
    m_fieldNameBoxes[TabIndex(tab)] = box;
    return box;
}

QWidget* EditorWindow::BuildItemTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    // The filter grid has the name in row 0, the exact check and search button in row 1, the
    // category in row 2, and the field-name box across all three columns in row 3; the skill and
    // suite tabs follow the same layout.
    m_itemName = Named(new QLineEdit, "itemName");
    m_itemName->setToolTip(U("过滤显示指定的物品数据，输入物品名称后，单击查找按钮，支持模糊查找。"));
    m_itemExact = Named(new QCheckBox(U("精确查找")), "itemExact");
    m_itemExact->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    m_itemSearch = Button("itemSearch", "查找(&F)");
    m_itemCategory = Named(new QComboBox, "itemCategory");
    m_itemCategory->setToolTip(U("过滤显示指定类型的物品数据。"));
    grid->addWidget(Label("物品名称:"), 0, 0);
    grid->addWidget(m_itemName, 0, 1, 1, 2);
    grid->addWidget(m_itemExact, 1, 1);
    grid->addWidget(m_itemSearch, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(m_itemCategory, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(EditorTab::Items), 3, 0, 1, 3);
    m_itemSelectAll = Button("itemSelectAll", "全选(&A)", "全部选择所有物品属性及物品规则。");
    m_itemInvert = Button("itemInvert", "反选(&N)", "选择除当前选中项目外的其余所有物品属性或物品规则。");
    row->addLayout(FilterColumn(filter, m_itemSelectAll, m_itemInvert));
    m_itemFlags = Named(new FlagCheckList, "itemFlags");
    // The flag list takes all spare width (stretch 1) and stays at the top of the row.
    row->addWidget(new FlagScrollArea(m_itemFlags), 1, Qt::AlignTop);
    return page;
}

QWidget* EditorWindow::BuildMonsterTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    m_monsterName = Named(new QLineEdit, "monsterName");
    m_monsterExact = Named(new QCheckBox(U("精确查找")), "monsterExact");
    m_monsterExact->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    m_monsterSearch = Button("monsterSearch", "查找(&F)");
    m_monsterRace = Named(new QComboBox, "monsterRace");
    // The race combo can be typed into to find an entry, but NoInsert keeps typed text from ever
    // becoming a new item.
    m_monsterRace->setEditable(true);
    m_monsterRace->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(Label("怪物名称:"), 0, 0);
    grid->addWidget(m_monsterName, 0, 1, 1, 2);
    grid->addWidget(m_monsterExact, 1, 1);
    grid->addWidget(m_monsterSearch, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(m_monsterRace, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(EditorTab::Monsters), 3, 0, 1, 3);
    m_monsterSelectAll = Button("monsterSelectAll", "全选(&A)", "全部选择所有物品属性及物品规则。");
    m_monsterInvert = Button("monsterInvert", "反选(&N)", "选择除当前选中项目外的其余所有物品属性或物品规则。");
    row->addLayout(FilterColumn(filter, m_monsterSelectAll, m_monsterInvert));

    // "变身/复活": controls at their places in the group.
    auto* editors = new QVBoxLayout;
    m_transformGroup = Named(new QGroupBox(U("变身/复活")), "GroupTransform");
    QWidget* transform = GroupCanvas(m_transformGroup, 62);
    m_transformKind = Named(new QComboBox(transform), "transformKind");
    m_transformKind->addItems(TransformKindCaptions());
    // The geometries here are measured from the group's top edge; PlaceOnCanvas moves them onto
    // the canvas afterwards.
    m_transformKind->setGeometry(7, 17, 60, 21);
    m_transformKind->view()->setMinimumWidth(100); // the list shows the whole of "死亡后复活"
    // 65535 is only the starting maximum; LayoutTransform sets the kind's own maximum on each
    // layout.
    m_transformAmount = Spin("transformAmount", 65535, transform);
    m_transformAmount->setGeometry(70, 17, 54, 21);
    m_nextMonsterLabel = Named(new QLabel(transform), "nextMonsterLabel");
    m_nextMonsterLabel->setGeometry(126, 20, 120, 16);
    m_nextMonster = Named(new QLineEdit(transform), "nextMonster");
    m_nextMonster->setGeometry(194, 17, 130, 21);
    m_nextMonster->setToolTip(U("变身怪物名最多14个字节：7个汉字或14个英文字母。"));
    m_secondAmountLabel = Named(new QLabel(transform), "secondAmountLabel");
    // The label is 220 pixels wide and reaches under m_secondAmount at x 194, which is why
    // LayoutTransform raises the spin box above it.
    m_secondAmountLabel->setGeometry(104, 45, 220, 16);
    m_secondAmount = Spin("secondAmount", 100, transform);
    m_secondAmount->setGeometry(194, 39, 50, 21);
    // Every control of the transform group has its geometry by now, so the single shift can run.
    PlaceOnCanvas(transform);
    editors->addWidget(m_transformGroup);

    auto* effect = Named(new QGroupBox(U("附加效果")), "GroupEffect");
    QWidget* effects = GroupCanvas(effect, 40);
    m_effect = Named(new QComboBox(effects), "effect");
    m_effect->addItems(EffectCaptions());
    m_effect->setGeometry(7, 17, 66, 21);
    m_effectChanceLabel = Named(Label("几率:", effects), "effectChanceLabel");
    m_effectChanceLabel->setGeometry(76, 20, 30, 16);
    m_effectChance = Spin("effectChance", 100, effects);
    m_effectChance->setToolTip(U("效果作用的几率，数字越大，几率越大。"));
    m_effectChance->setGeometry(107, 17, 54, 21);
    m_effectTimeLabel = Named(Label("时间:", effects), "effectTimeLabel");
    m_effectTimeLabel->setGeometry(164, 20, 30, 16);
    m_effectTime = Spin("effectTime", 65535, effects);
    m_effectTime->setToolTip(U("效果作用的时间，单位为：秒。"));
    m_effectTime->setGeometry(194, 17, 70, 21);
    // The effect group is shifted the same way, after its last control is placed.
    PlaceOnCanvas(effects);
    editors->addWidget(effect);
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
    // A label does not paint its Window colour unless it fills its background, so this line is
    // what makes the dark ground appear.
    m_nameColourPreview->setAutoFillBackground(true);
    m_nameColourPreview->setContentsMargins(4, 2, 4, 2);
    m_nameColour = Named(new QSlider(Qt::Horizontal), "nameColour");
    // Name colour positions run 0..255, and a page step moves 10 positions at a time.
    m_nameColour->setRange(0, 255);
    m_nameColour->setPageStep(10);
    m_nameColour->setTickPosition(QSlider::NoTicks);
    colour->addWidget(m_nameColourPreview);
    colour->addWidget(m_nameColour);
    editors->addLayout(colour);
    row->addLayout(editors);

    m_monsterFlags = Named(new FlagCheckList, "monsterFlags");
    row->addWidget(new FlagScrollArea(m_monsterFlags), 1, Qt::AlignTop);
    return page;
}

QWidget* EditorWindow::BuildSkillTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    m_skillName = Named(new QLineEdit, "skillName");
    m_skillExact = Named(new QCheckBox(U("精确查找")), "skillExact");
    m_skillExact->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    m_skillSearch = Button("skillSearch", "查找(&F)");
    m_skillCategory = Named(new QComboBox, "skillCategory");
    // Skills have no category filter, so their combo stays disabled.
    m_skillCategory->setEnabled(false);
    grid->addWidget(Label("技能名称:"), 0, 0);
    grid->addWidget(m_skillName, 0, 1, 1, 2);
    grid->addWidget(m_skillExact, 1, 1);
    grid->addWidget(m_skillSearch, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(m_skillCategory, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(EditorTab::Skills), 3, 0, 1, 3);
    m_skillSelectAll = Button("skillSelectAll", "全选(&A)", "全部选择所有技能规则。");
    m_skillInvert = Button("skillInvert", "反选(&N)", "选择除当前选中项目外的其余所有技能规则。");
    row->addLayout(FilterColumn(filter, m_skillSelectAll, m_skillInvert));
    m_skillFlags = Named(new FlagCheckList, "skillFlags");
    row->addWidget(new FlagScrollArea(m_skillFlags), 1, Qt::AlignTop);
    return page;
}

QWidget* EditorWindow::BuildEvilTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    m_evilName = Named(new QLineEdit, "evilName");
    m_evilExact = Named(new QCheckBox(U("精确查找")), "evilExact");
    m_evilSearch = Button("evilSearch", "查找(&F)");
    m_evilCategory = Named(new QComboBox, "evilCategory");
    auto* label = Label("心魔名称:");
    // On this tab the whole name and category filter is disabled, and only the field-name box
    // stays usable.
    for (QWidget* w : std::initializer_list<QWidget*>{m_evilName, m_evilExact, m_evilSearch, m_evilCategory, label})
        w->setEnabled(false);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_evilName, 0, 1, 1, 2);
    grid->addWidget(m_evilExact, 1, 1);
    grid->addWidget(m_evilSearch, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(m_evilCategory, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(EditorTab::Evil), 3, 0, 1, 3);
    row->addWidget(filter);
    row->addStretch();
    return page;
}

QWidget* EditorWindow::BuildLevelTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* box = new QVBoxLayout(filter);
    box->addWidget(FieldNameBox(EditorTab::Levels));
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
    // Buttons fill rows of three: index 3 goes to row 1, column 0 (3/3, 3%3). The button group
    // makes the five buttons exclusive, and the normal type starts checked.
    for (QRadioButton* rb : {m_normalLevels, m_ascensionLevels, m_celestialLevels, m_mentalArtLevels, m_immortalArtLevels}) {
        typeGroup->addButton(rb);
        typeGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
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
    // The class buttons use the same three-column placement and exclusive group; the warrior
    // starts checked.
    for (QRadioButton* rb : {m_warrior, m_wizard, m_taoist, m_demonist, m_lancer}) {
        classGroup->addButton(rb);
        classGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
    m_warrior->setChecked(true);
    row->addWidget(classes);
    row->addStretch();
    return page;
}

QWidget* EditorWindow::BuildSuiteTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    m_suiteName = Named(new QLineEdit, "suiteName");
    m_suiteExact = Named(new QCheckBox(U("精确查找")), "suiteExact");
    m_suiteExact->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    m_suiteSearch = Button("suiteSearch", "查找(&F)");
    grid->addWidget(Label("套装描述:"), 0, 0);
    grid->addWidget(m_suiteName, 0, 1, 1, 2);
    grid->addWidget(m_suiteExact, 1, 1);
    grid->addWidget(m_suiteSearch, 1, 2);
    grid->addWidget(FieldNameBox(EditorTab::Suite), 2, 0, 1, 3);
    // The suite tab has no select-all or invert buttons under its filter.
    row->addLayout(FilterColumn(filter));
    m_suiteFlags = Named(new FlagCheckList, "suiteFlags");
    row->addWidget(new FlagScrollArea(m_suiteFlags), 1, Qt::AlignTop);
    return page;
}

QWidget* EditorWindow::BuildPlainTab(EditorTab tab)
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* box = new QVBoxLayout(filter);
    box->addWidget(FieldNameBox(tab));
    box->addStretch();
    row->addWidget(filter);
    row->addStretch();
    return page;
}

void EditorWindow::BuildTabs()
{
    // The list is sized to the tab count before the builders write their field-name boxes by
    // index.
    m_fieldNameBoxes = QList<QCheckBox*>(kEditorTabCount, nullptr);
    m_tabs = Named(new QTabWidget, "tabs");
    // Tabs are added in the order EditorTabs gives; any tab without its own builder gets only the
    // field-name box.
    for (const TabInfo& info : EditorTabs()) {
        QWidget* page = nullptr;
        switch (info.tab) {
        case EditorTab::Items:
            page = BuildItemTab();
            break;
        case EditorTab::Monsters:
            page = BuildMonsterTab();
            break;
        case EditorTab::Skills:
            page = BuildSkillTab();
            break;
        case EditorTab::Evil:
            page = BuildEvilTab();
            break;
        case EditorTab::Levels:
            page = BuildLevelTab();
            break;
        case EditorTab::Suite:
            page = BuildSuiteTab();
            break;
        default:
            page = BuildPlainTab(info.tab);
            break;
        }
        m_tabs->addTab(page, TabCaption(info.tab));
    }
    // A Maximum vertical policy keeps the tab pages to their hinted height, so the rest of the
    // height goes to what lies below them.
    m_tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Category combos: "无" carrying "nil", then "code-name" carrying the code.
    for (auto [combo, table] : {std::pair{m_itemCategory, &ItemCategories()}, std::pair{m_monsterRace, &MonsterRaces()}}) {
        combo->clear();
        combo->addItem(U("无"), QStringLiteral("nil"));
        for (const TItemCheck& entry : *table)
            combo->addItem(CategoryEntryText(entry), QString::number(entry.Code));
        combo->setMaxVisibleItems(20);
        combo->setCurrentIndex(0);
    }
    // The flag lists exist only after their tab builders have run, so they are filled here, after
    // the loop.
    m_itemFlags->Fill(StdItemChecks(), 10);
    m_monsterFlags->Fill(MonsterChecks(), 4);
    m_skillFlags->Fill(SkillChecks(), 3);
    m_suiteFlags->Fill(SuiteChecks(), 7);
}

void EditorWindow::BuildNavigator()
{
    m_navigator = Named(new QWidget, "navigator");
    auto* row = new QHBoxLayout(m_navigator);
    row->setContentsMargins(0, 0, 0, 0);
    struct NavButton {
        const char* name;
        const char* text;
        const char* hint;
    } const buttons[] = {{"NavFirst", "|◀", "到首记录"}, {"NavPrior", "◀", "上一记录"},  {"NavNext", "▶", "下一记录"},
                         {"NavLast", "▶|", "到尾记录"},  {"NavInsert", "+", "增加数据"}, {"NavDelete", "−", "删除数据"},
                         {"NavEdit", "▲", "修改数据"},   {"NavPost", "✓", "保存修改"},   {"NavCancel", "✗", "取消修改"},
                         {"NavRefresh", "↻", "刷新数据"}};
    // Each navigator button gets its objectName, a symbol caption, a tooltip and a fixed 28×24
    // size; no signals are connected here.
    for (const NavButton& s : buttons) {
        auto* b = Named(new QToolButton, s.name);
        b->setText(U(s.text));
        b->setToolTip(U(s.hint));
        b->setFixedSize(28, 24);
        row->addWidget(b);
    }
    row->addStretch();
}
