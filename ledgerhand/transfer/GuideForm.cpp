/*
 * Builds the export wizard: a file-type radio group, a separator radio group with a one-character
 * field for a custom separator, and a "包含列的标题" checkbox, closed by 确定 (accept) or 取消 (reject).
 * Each radio toggle calls rg1Click or rg2Click, which read the checked index through FileType or
 * SeparatorItem and show, hide or enable the dependent controls. Picking the text file type shows
 * the separator group and checkbox and widens the dialog; picking 其它符号 enables the custom field.
 */
#include "ledgerhand/transfer/GuideForm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Appends one radio button per item to BUTTONS in order, naming each "<name>_<index>" ("rg1_0",
// "rg1_1", ...), and checks the first so the group never starts empty; ITEMS must not be empty.
QGroupBox* RadioGroup(const char* name, const char* caption, std::initializer_list<const char*> items,
                      QList<QRadioButton*>& buttons)
{
    auto* group = new QGroupBox(U(caption));
    group->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(group);
    int i = 0;
    for (const char* item : items) {
        auto* b = new QRadioButton(U(item));
        b->setObjectName(QStringLiteral("%1_%2").arg(QString::fromLatin1(name)).arg(i++));
        layout->addWidget(b);
        buttons.append(b);
    }
    buttons.first()->setChecked(true);
    return group;
}
} // namespace

TGuideForm::TGuideForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("GuideForm");
    setWindowTitle(U("导出向导"));
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    rg1 = RadioGroup("rg1", "选择导出文件的类型:", {"XML文件(*.XML", "HTML文件(*.htm;*.html)", "文本文件(*.Txt)"},
                     rg1Items);
    rg2 = RadioGroup("rg2", "栏位分隔符:", {"分号（；）", "逗号（，）", "TAB", "其它符号"}, rg2Items);
    edt1 = new QLineEdit;
    edt1->setObjectName("edt1");
    edt1->setMaxLength(1);
    // Placed inside rg2's layout, so the field hides and shows with the separator group.
    rg2->layout()->addWidget(edt1);
    groups->addWidget(rg1);
    groups->addWidget(rg2);
    layout->addLayout(groups);
    chk1 = new QCheckBox(U("包含列的标题"));
    chk1->setObjectName("chk1");
    layout->addWidget(chk1);
    auto* buttons = new QHBoxLayout;
    btn1 = new QPushButton(U("确定"));
    btn1->setObjectName("btn1");
    btn2 = new QPushButton(U("取消"));
    btn2->setObjectName("btn2");
    buttons->addStretch();
    buttons->addWidget(btn1);
    buttons->addWidget(btn2);
    layout->addLayout(buttons);
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn2, &QPushButton::clicked, this, &QDialog::reject);
    // toggled fires for the button turning off and the one turning on, so rg1Click runs twice per
    // change; it only reads the current state, so the repeat is harmless.
    for (QRadioButton* b : rg1Items)
        connect(b, &QRadioButton::toggled, this, [this] { rg1Click(); });
    for (QRadioButton* b : rg2Items)
        connect(b, &QRadioButton::toggled, this, [this] { rg2Click(); });
    // FormCreate
    edt1->setEnabled(false);
    rg2->hide();
    chk1->hide();
    // The height follows the layout as rg2 and chk1 are shown or hidden; only the width is set by
    // hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFixedWidth(223);
}

int TGuideForm::FileType() const
{
    for (int i = 0; i < rg1Items.size(); ++i)
        if (rg1Items[i]->isChecked())
            return i;
    return -1;
}

int TGuideForm::SeparatorItem() const
{
    for (int i = 0; i < rg2Items.size(); ++i)
        if (rg2Items[i]->isChecked())
            return i;
    return -1;
}

void TGuideForm::rg1Click()
{
    // Index 2 is the text file item; 0 and 1 (XML, HTML) hide the separator and title controls.
    const bool text = FileType() == 2;
    rg2->setVisible(text);
    chk1->setVisible(text);
    setFixedWidth(text ? 375 : 223);
}

void TGuideForm::rg2Click()
{
    // Index 3 is 其它符号; choosing TAB (2), for example, disables the field again.
    edt1->setEnabled(SeparatorItem() == 3);
}
