// The controls of the editor window: tabs, filter boxes, flag lists, the transform editor,
// the grid and its navigator.
#include "ledgerhand/editor/FrmDBMain.h"
#include "platform/WidgetNames.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Reads a literal as UTF-8. Each caption, tooltip and item text in this file passes through here.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Plain caption label. With no parent it becomes a child of the widget whose layout takes it. The
// transform and effect groups pass themselves as parent so that their labels can be placed by
// geometry, without a layout.
QLabel* Label(const char* text, QWidget* parent = nullptr)
{
    return new QLabel(U(text), parent);
}

// Spin box limited to 1..maximum and starting at 1, so it never shows 0. With keyboard tracking
// on, valueChanged fires on each typed digit rather than only when editing ends: typing 250 emits
// 2, 25 and 250.
QSpinBox* Spin(const char* name, int maximum, QWidget* parent)
{
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(1, maximum);
    spin->setValue(1);
    spin->setKeyboardTracking(true);
    return spin;
}

// Named push button. A non-null hint becomes its tooltip and a null hint leaves none. Captions
// holding &X give the button an Alt+X mnemonic. The button has no parent until a layout places it.
QPushButton* Button(const char* name, const char* text, const char* hint = nullptr)
{
    auto* button = Named(new QPushButton(U(text)), name);
    if (hint)
        button->setToolTip(U(hint));
    return button;
}
} // namespace

// The filter box of a tab with the list's two buttons under it, in a column narrow enough
// to leave the list its width.
QVBoxLayout* TFrmDBMain::FilterColumn(QGroupBox* filter, QPushButton* all, QPushButton* invert)
{
    // When all is null (the suite tab passes only the filter), the button row is skipped and
    // invert is never read. Otherwise the two buttons sit on the left, pushed there by the
    // stretch. The closing stretch keeps the filter and its buttons at the top of the column
    // however tall the tab grows.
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

// Creates the tab's checked field-name box, names it from names[tab] and stores it in
// FieldNameBoxes[tab]. tab must lie in 0..9, because both tables have ten slots. BuildTabs sizes
// FieldNameBoxes to ten before it calls any builder.
QCheckBox* TFrmDBMain::FieldNameBox(int tab)
{
    static const char* const names[] = {"RzCheckBox1", "RzCheckBox2", "RzCheckBox3",  "RzCheckBox4", "RzCheckBox5",
                                        "RzCheckBox6", "RzCheckBox7", "RzCheckBox11", "RzCheckBox8", "RzCheckBox9"};
    auto* box = Named(new QCheckBox(U("显示数据库字段名")), names[tab]);
    box->setToolTip(U("显示数据库中各字段的名称。"));
    box->setChecked(true);
    FieldNameBoxes[tab] = box;
    return box;
}

// Item tab: a filter group (name edit, exact-match box, find button, category combo and field-name
// box) beside the item flag list. The list gets stretch factor 1, so it takes whatever width the
// filter column leaves. Each widget is kept in its member so other methods of the window can reach
// it.
QWidget* TFrmDBMain::BuildItemTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    RzEdit1 = Named(new QLineEdit, "RzEdit1");
    RzEdit1->setToolTip(U("过滤显示指定的物品数据，输入物品名称后，单击查找按钮，支持模糊查找。"));
    CheckBox2 = Named(new QCheckBox(U("精确查找")), "CheckBox2");
    CheckBox2->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    RzButton1 = Button("RzButton1", "查找(&F)");
    RzComboBox1 = Named(new QComboBox, "RzComboBox1");
    RzComboBox1->setToolTip(U("过滤显示指定类型的物品数据。"));
    // Grid rows: row 0 holds the name label and the edit spanning columns 1-2; row 1 the
    // exact-match box and the find button; row 2 the category label and the combo spanning columns
    // 1-2; row 3 the field-name box across all three columns. The monster and skill tabs repeat
    // this arrangement.
    grid->addWidget(Label("物品名称:"), 0, 0);
    grid->addWidget(RzEdit1, 0, 1, 1, 2);
    grid->addWidget(CheckBox2, 1, 1);
    grid->addWidget(RzButton1, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(RzComboBox1, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(0), 3, 0, 1, 3);
    RzButton2 = Button("RzButton2", "全选(&A)", "全部选择所有物品属性及物品规则。");
    RzButton3 = Button("RzButton3", "反选(&N)", "选择除当前选中项目外的其余所有物品属性或物品规则。");
    row->addLayout(FilterColumn(filter, RzButton2, RzButton3));
    CheckListStdItem = Named(new FlagCheckList, "CheckListStdItem");
    // The list sits in a scroll area aligned to the top, so a short list does not stretch to the
    // tab's full height.
    row->addWidget(new FlagScrollArea(CheckListStdItem), 1, Qt::AlignTop);
    return page;
}

// Monster tab: the same filter column, then a column of editor groups (transform, extra effect,
// name colour), then the monster flag list taking the rest of the width.
QWidget* TFrmDBMain::BuildMonsterTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    RzEdit2 = Named(new QLineEdit, "RzEdit2");
    CheckBox4 = Named(new QCheckBox(U("精确查找")), "CheckBox4");
    CheckBox4->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    RzButton4 = Button("RzButton4", "查找(&F)");
    RzComboBox2 = Named(new QComboBox, "RzComboBox2");
    // Editable, but with NoInsert the text typed in is never added as a new entry to the list that
    // BuildTabs fills.
    RzComboBox2->setEditable(true);
    RzComboBox2->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(Label("怪物名称:"), 0, 0);
    grid->addWidget(RzEdit2, 0, 1, 1, 2);
    grid->addWidget(CheckBox4, 1, 1);
    grid->addWidget(RzButton4, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(RzComboBox2, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(1), 3, 0, 1, 3);
    RzButton6 = Button("RzButton6", "全选(&A)", "全部选择所有物品属性及物品规则。");
    RzButton7 = Button("RzButton7", "反选(&N)", "选择除当前选中项目外的其余所有物品属性或物品规则。");
    row->addLayout(FilterColumn(filter, RzButton6, RzButton7));

    // "变身/复活": controls at their places in the group.
    auto* editors = new QVBoxLayout;
    m_transformGroup = Named(new QGroupBox(U("变身/复活")), "GroupTransform");
    // The group has no layout. Its children are placed by setGeometry in group coordinates, so the
    // fixed 330 by 68 size must hold them all; the lowest child, edtCurMonHP, ends at y 39 + 21 =
    // 60.
    m_transformGroup->setFixedSize(330, 68);
    cbbDieType = Named(new QComboBox(m_transformGroup), "cbbDieType");
    cbbDieType->addItems({U("无"), U("血量 >"), U("血量 <"), U("死亡后"), U("死亡后")});
    cbbDieType->setGeometry(7, 17, 60, 21);
    edtMonHP = Spin("edtMonHP", 65535, m_transformGroup);
    edtMonHP->setGeometry(70, 17, 54, 21);
    // Label14 and Label15 get no text here; this method only gives them their places in the group.
    Label14 = Named(new QLabel(m_transformGroup), "Label14");
    Label14->setGeometry(126, 20, 120, 16);
    edtNextMonName = Named(new QLineEdit(m_transformGroup), "edtNextMonName");
    edtNextMonName->setGeometry(194, 17, 130, 21);
    Label15 = Named(new QLabel(m_transformGroup), "Label15");
    Label15->setGeometry(104, 45, 220, 16);
    edtCurMonHP = Spin("edtCurMonHP", 100, m_transformGroup);
    edtCurMonHP->setGeometry(194, 39, 50, 21);
    editors->addWidget(m_transformGroup);

    // Built the same way as the transform group, at 330 by 44 for its single row.
    auto* effect = Named(new QGroupBox(U("附加效果")), "GroupEffect");
    effect->setFixedSize(330, 44);
    ComboBoxSpecialType = Named(new QComboBox(effect), "ComboBoxSpecialType");
    ComboBoxSpecialType->addItems({U("无"), U("麻痹"), U("冰冻"), U("沉默"), U("重力")});
    ComboBoxSpecialType->setGeometry(7, 17, 66, 21);
    // Label is given the group as parent, so this label sits in the effect group at absolute
    // coordinates like the group's other children.
    Label13 = Named(Label("几率:", effect), "Label13");
    Label13->setGeometry(76, 20, 30, 16);
    EditSpecialTypeRate = Spin("EditSpecialTypeRate", 100, effect);
    EditSpecialTypeRate->setToolTip(U("效果作用的几率，数字越大，几率越大。"));
    EditSpecialTypeRate->setGeometry(107, 17, 54, 21);
    Label16 = Named(Label("时间:", effect), "Label16");
    Label16->setGeometry(164, 20, 30, 16);
    EditSpecialTypeTime = Spin("EditSpecialTypeTime", 65535, effect);
    EditSpecialTypeTime->setToolTip(U("效果作用的时间，单位为：秒。"));
    EditSpecialTypeTime->setGeometry(194, 17, 70, 21);
    editors->addWidget(effect);
    // Colour row under the two groups: the bold preview label and the slider side by side.
    auto* colour = new QHBoxLayout;
    LableMonNameColor = Named(Label("怪物名字颜色:"), "LableMonNameColor");
    QFont bold = LableMonNameColor->font();
    bold.setBold(true);
    LableMonNameColor->setFont(bold);
    // The game draws names on a dark map: preview them on a dark ground, so that the white
    // of position 0 and the light entries stay readable.
    QPalette black = LableMonNameColor->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    black.setColor(QPalette::Window, QColor(48, 48, 48));
    LableMonNameColor->setPalette(black);
    LableMonNameColor->setAutoFillBackground(true);
    LableMonNameColor->setContentsMargins(4, 2, 4, 2);
    // The slider covers 0..255. A page step of 10 means a click in the trough moves ten values.
    // Ticks are off.
    RzDBTrackBar1 = Named(new QSlider(Qt::Horizontal), "RzDBTrackBar1");
    RzDBTrackBar1->setRange(0, 255);
    RzDBTrackBar1->setPageStep(10);
    RzDBTrackBar1->setTickPosition(QSlider::NoTicks);
    colour->addWidget(LableMonNameColor);
    colour->addWidget(RzDBTrackBar1);
    editors->addLayout(colour);
    // The editor column is added without a stretch factor, so it keeps the width of its fixed-size
    // groups and the flag list gets the rest.
    row->addLayout(editors);

    CheckListMonster = Named(new FlagCheckList, "CheckListMonster");
    row->addWidget(new FlagScrollArea(CheckListMonster), 1, Qt::AlignTop);
    return page;
}

// Skill tab: the item tab's arrangement with the skill flag list. Its category combo is created
// and placed, but disabled.
QWidget* TFrmDBMain::BuildSkillTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    RzEdit4 = Named(new QLineEdit, "RzEdit4");
    CheckBox6 = Named(new QCheckBox(U("精确查找")), "CheckBox6");
    CheckBox6->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    RzButton5 = Button("RzButton5", "查找(&F)");
    RzComboBox3 = Named(new QComboBox, "RzComboBox3");
    RzComboBox3->setEnabled(false);
    grid->addWidget(Label("技能名称:"), 0, 0);
    grid->addWidget(RzEdit4, 0, 1, 1, 2);
    grid->addWidget(CheckBox6, 1, 1);
    grid->addWidget(RzButton5, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(RzComboBox3, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(2), 3, 0, 1, 3);
    RzButton9 = Button("RzButton9", "全选(&A)", "全部选择所有技能规则。");
    RzButton11 = Button("RzButton11", "反选(&N)", "选择除当前选中项目外的其余所有技能规则。");
    row->addLayout(FilterColumn(filter, RzButton9, RzButton11));
    CheckListSkill = Named(new FlagCheckList, "CheckListSkill");
    row->addWidget(new FlagScrollArea(CheckListSkill), 1, Qt::AlignTop);
    return page;
}

// Evil tab: the filter group is built, but its edit, exact-match box, find button, combo and name
// label are disabled. The category label and the field-name box stay enabled, and the adjustment
// group beside the filter holds no controls.
QWidget* TFrmDBMain::BuildEvilTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    RzEdit3 = Named(new QLineEdit, "RzEdit3");
    CheckBox8 = Named(new QCheckBox(U("精确查找")), "CheckBox8");
    RzButton8 = Button("RzButton8", "查找(&F)");
    RzComboBox4 = Named(new QComboBox, "RzComboBox4");
    auto* label = Label("Lable:");
    for (QWidget* w : std::initializer_list<QWidget*>{RzEdit3, CheckBox8, RzButton8, RzComboBox4, label})
        w->setEnabled(false);
    grid->addWidget(label, 0, 0);
    grid->addWidget(RzEdit3, 0, 1, 1, 2);
    grid->addWidget(CheckBox8, 1, 1);
    grid->addWidget(RzButton8, 1, 2);
    grid->addWidget(Label("分类编号:"), 2, 0);
    grid->addWidget(RzComboBox4, 2, 1, 1, 2);
    grid->addWidget(FieldNameBox(3), 3, 0, 1, 3);
    // Added straight to the row rather than through FilterColumn, so this filter has no fixed
    // width and no button row.
    row->addWidget(filter);
    auto* adjust = new QGroupBox(U("数据调整"));
    adjust->setMinimumWidth(200);
    row->addWidget(adjust);
    // The stretch keeps both groups at their preferred widths on the left.
    row->addStretch();
    return page;
}

// Level tab: the field-name box, then two radio groups, one for the data type and one for the
// class. Each group has one button checked at the start.
QWidget* TFrmDBMain::BuildLevelTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* box = new QVBoxLayout(filter);
    box->addWidget(FieldNameBox(7));
    box->addStretch();
    row->addWidget(filter);
    auto* types = new QGroupBox(U("数据类型"));
    auto* typeGrid = new QGridLayout(types);
    rb1 = Named(new QRadioButton(U("普通人物属性")), "rb1");
    rb2 = Named(new QRadioButton(U("元神飞升属性")), "rb2");
    rb3 = Named(new QRadioButton(U("天人人物属性")), "rb3");
    rb4 = Named(new QRadioButton(U("天元心法属性")), "rb4");
    rb10 = Named(new QRadioButton(U("仙元心法属性")), "rb10");
    // A QButtonGroup makes its buttons exclusive only among themselves, so one type and one class
    // are selected at the same time.
    auto* typeGroup = new QButtonGroup(types);
    int i = 0;
    for (QRadioButton* rb : {rb1, rb2, rb3, rb4, rb10}) {
        typeGroup->addButton(rb);
        // Three buttons per row: i = 0..2 fill row 0, i = 3 goes to row 1 column 0, and i = 4 to
        // row 1 column 1.
        typeGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
    rb1->setChecked(true);
    row->addWidget(types);
    auto* classes = new QGroupBox(U("职业属性"));
    auto* classGrid = new QGridLayout(classes);
    rb5 = Named(new QRadioButton(U("战士")), "rb5");
    rb6 = Named(new QRadioButton(U("魔法师")), "rb6");
    rb7 = Named(new QRadioButton(U("道士")), "rb7");
    rb8 = Named(new QRadioButton(U("妖士")), "rb8");
    rb9 = Named(new QRadioButton(U("枪灵")), "rb9");
    auto* classGroup = new QButtonGroup(classes);
    i = 0;
    for (QRadioButton* rb : {rb5, rb6, rb7, rb8, rb9}) {
        classGroup->addButton(rb);
        classGrid->addWidget(rb, i / 3, i % 3);
        ++i;
    }
    rb5->setChecked(true);
    row->addWidget(classes);
    row->addStretch();
    return page;
}

// Suite tab: a description filter with no category combo, so the field-name box moves up to grid
// row 2.
QWidget* TFrmDBMain::BuildSuiteTab()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* filter = new QGroupBox(U("显示过滤"));
    auto* grid = new QGridLayout(filter);
    RzEdit5 = Named(new QLineEdit, "RzEdit5");
    RzCheckBox10 = Named(new QCheckBox(U("精确查找")), "RzCheckBox10");
    RzCheckBox10->setToolTip(U("查找必须完全匹配物品名称的数据库记录。"));
    RzButton10 = Button("RzButton10", "查找(&F)");
    grid->addWidget(Label("套装描述:"), 0, 0);
    grid->addWidget(RzEdit5, 0, 1, 1, 2);
    grid->addWidget(RzCheckBox10, 1, 1);
    grid->addWidget(RzButton10, 1, 2);
    grid->addWidget(FieldNameBox(9), 2, 0, 1, 3);
    // Only the filter is passed, so FilterColumn adds no select-all/invert row for the suite list.
    row->addLayout(FilterColumn(filter));
    CheckListSuite = Named(new FlagCheckList, "CheckListSuite");
    row->addWidget(new FlagScrollArea(CheckListSuite), 1, Qt::AlignTop);
    return page;
}

// A tab holding only its field-name box, used for tabs 4, 5, 6 and 8. tab indexes FieldNameBox's
// tables.
QWidget* TFrmDBMain::BuildPlainTab(int tab)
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

// Builds the ten tabs in order. Each tab's FieldNameBox index equals its position, so
// FieldNameBoxes[i] belongs to tab i.
void TFrmDBMain::BuildTabs()
{
    // Must run before any builder, since FieldNameBox stores into this list by index.
    FieldNameBoxes = QList<QCheckBox*>(10, nullptr);
    RzPageControl1 = Named(new QTabWidget, "RzPageControl1");
    RzPageControl1->addTab(BuildItemTab(), U("物品"));
    RzPageControl1->addTab(BuildMonsterTab(), U("怪物"));
    RzPageControl1->addTab(BuildSkillTab(), U("技能"));
    RzPageControl1->addTab(BuildEvilTab(), U("心魔"));
    RzPageControl1->addTab(BuildPlainTab(4), U("虎王"));
    RzPageControl1->addTab(BuildPlainTab(5), U("龙王"));
    RzPageControl1->addTab(BuildPlainTab(6), U("道士宝宝"));
    RzPageControl1->addTab(BuildLevelTab(), U("人物等级属性"));
    RzPageControl1->addTab(BuildPlainTab(8), U("妖丹"));
    RzPageControl1->addTab(BuildSuiteTab(), U("套装属性"));
    // A Maximum vertical policy keeps the tab area no taller than its contents. Spare height goes
    // to the other widgets in the window's layout.
    RzPageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Category combos: "无" carrying "nil", then "code-name" carrying the code.
    for (auto [combo, table] : {std::pair{RzComboBox1, &ItemCategories()}, std::pair{RzComboBox2, &MonsterRaces()}}) {
        combo->clear();
        combo->addItem(U("无"), QStringLiteral("nil"));
        for (const TItemCheck& entry : *table)
            combo->addItem(CategoryEntryText(entry), QString::number(entry.Code));
        combo->setMaxVisibleItems(20);
        combo->setCurrentIndex(0);
    }
    // The flag lists are filled only after every tab exists. The number passed to Fill differs per
    // list.
    CheckListStdItem->Fill(StdItemChecks(), 10);
    CheckListMonster->Fill(MonsterChecks(), 4);
    CheckListSkill->Fill(SkillChecks(), 3);
    CheckListSuite->Fill(SuiteChecks(), 7);
}

// Builds a row of ten fixed 28 by 24 tool buttons from a name/glyph/tooltip table. No signal is
// connected in this method.
void TFrmDBMain::BuildNavigator()
{
    DBNavigator = Named(new QWidget, "DBNavigator");
    auto* row = new QHBoxLayout(DBNavigator);
    row->setContentsMargins(0, 0, 0, 0);
    struct Spec {
        const char* name;
        const char* text;
        const char* hint;
    } const buttons[] = {{"NavFirst", "|◀", "到首记录"}, {"NavPrior", "◀", "上一记录"},  {"NavNext", "▶", "下一记录"},
                         {"NavLast", "▶|", "到尾记录"},  {"NavInsert", "+", "增加数据"}, {"NavDelete", "−", "删除数据"},
                         {"NavEdit", "▲", "修改数据"},   {"NavPost", "✓", "保存修改"},   {"NavCancel", "✗", "取消修改"},
                         {"NavRefresh", "↻", "刷新数据"}};
    for (const Spec& s : buttons) {
        auto* b = Named(new QToolButton, s.name);
        b->setText(U(s.text));
        b->setToolTip(U(s.hint));
        b->setFixedSize(28, 24);
        row->addWidget(b);
    }
    // The stretch packs the buttons to the left.
    row->addStretch();
}
