/*
 * Builds the export wizard dialog: a column of file-type radio buttons, a column of separator
 * radio buttons (captions from SeparatorChoices, plus a one-character edit for Other), a
 * title-line checkbox and confirm/cancel buttons. Toggling a file type shows the separator group
 * and the title checkbox only for the text type (index 2) and changes the fixed width. Toggling a
 * separator enables the edit only for Other. On confirm, the optional separator check can keep the
 * dialog open for the text type; the getters read the choices back afterwards.
 */
#include "ledgerhand/transfer/ExportWizard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Builds a titled group of radio buttons in item order, appends them to buttons and checks the
// first, so each group starts with one selection; items must hold at least one entry for first().
QGroupBox* RadioGroup(const char* name, const char* caption, const std::vector<const char*>& items,
                      QList<QRadioButton*>& buttons)
{
    auto* group = new QGroupBox(U(caption));
    group->setObjectName(QString::fromLatin1(name) + QStringLiteral("Group"));
    auto* layout = new QVBoxLayout(group);
    int i = 0;
    for (const char* item : items) {
        auto* b = new QRadioButton(U(item));
        // With name "separator" the third item's button is named "separator2", the names the tests
        // look up.
        b->setObjectName(QStringLiteral("%1%2").arg(QString::fromLatin1(name)).arg(i++));
        layout->addWidget(b);
        buttons.append(b);
    }
    buttons.first()->setChecked(true);
    return group;
}
} // namespace

ExportWizard::ExportWizard(QWidget* parent) : QDialog(parent)
{
    setObjectName("ExportWizard");
    setWindowTitle(U("导出向导"));
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    // The order is what FileType() returns, so index 2 must stay the text file that the rest of
    // this class tests for.
    m_fileTypeGroup =
        RadioGroup("fileType", "选择导出文件的类型:", {"XML文件(*.XML)", "HTML文件(*.htm;*.html)", "文本文件(*.Txt)"},
                   m_fileTypes);
    std::vector<const char*> separators;
    for (const SeparatorInfo& separator : SeparatorChoices())
        separators.push_back(separator.caption);
    m_separatorGroup = RadioGroup("separator", "栏位分隔符:", separators, m_separators);
    m_otherSeparator = new QLineEdit;
    m_otherSeparator->setObjectName("otherSeparator");
    // One character at most, so the typed separator is a single character.
    m_otherSeparator->setMaxLength(1);
    m_separatorGroup->layout()->addWidget(m_otherSeparator);
    groups->addWidget(m_fileTypeGroup);
    groups->addWidget(m_separatorGroup);
    layout->addLayout(groups);
    m_titleLine = new QCheckBox(U("包含列的标题"));
    m_titleLine->setObjectName("titleLine");
    layout->addWidget(m_titleLine);
    auto* buttons = new QHBoxLayout;
    m_confirm = new QPushButton(U("确定"));
    m_confirm->setObjectName("confirm");
    m_cancel = new QPushButton(U("取消"));
    m_cancel->setObjectName("cancel");
    buttons->addStretch();
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Only the text type uses a separator, so the check is skipped for the others; with no
        // check set, confirm always accepts.
        if (FileType() == 2 && m_check && !m_check(Separator(), OtherSeparator())) {
            m_otherSeparator->setFocus();
            m_otherSeparator->selectAll();
            return;
        }
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QRadioButton* b : m_fileTypes)
        connect(b, &QRadioButton::toggled, this, [this] { FileTypeChanged(); });
    for (QRadioButton* b : m_separators)
        connect(b, &QRadioButton::toggled, this, [this] { SeparatorChanged(); });
    // FormCreate. The type chosen at the start is the text file, the one type whose file is
    // what its label says (the XML and HTML choices name only the save dialog's filter).
    m_otherSeparator->setEnabled(false);
    // Fixes the dialog to its layout's size hint, so hiding the separator group shrinks it in
    // height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The toggled connections already exist, so this check also runs FileTypeChanged.
    m_fileTypes[2]->setChecked(true);
    FileTypeChanged();
}

int ExportWizard::FileType() const
{
    for (int i = 0; i < m_fileTypes.size(); ++i)
        if (m_fileTypes[i]->isChecked())
            return i;
    return -1;
}

SeparatorChoice ExportWizard::Separator() const
{
    for (int i = 0; i < m_separators.size(); ++i)
        if (m_separators[i]->isChecked())
            return SeparatorChoice(i);
    return SeparatorChoice::Semicolon; // one of the buttons is always checked
}

void ExportWizard::FileTypeChanged()
{
    const bool text = FileType() == 2;
    m_separatorGroup->setVisible(text);
    m_titleLine->setVisible(text);
    // The text type needs the wider dialog for the separator group beside the file types.
    setFixedWidth(text ? 375 : 223);
}

void ExportWizard::SeparatorChanged()
{
    // Disabling keeps whatever was typed, so OtherSeparator still returns it.
    m_otherSeparator->setEnabled(Separator() == SeparatorChoice::Other);
}

QString ExportWizard::OtherSeparator() const
{
    return m_otherSeparator->text();
}

bool ExportWizard::TitleLine() const
{
    return m_titleLine->isChecked();
}
