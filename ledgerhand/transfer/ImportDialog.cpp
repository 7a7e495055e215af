/*
 * Builds the import dialog: separator radios from SeparatorChoices with a hidden one-character
 * field for 其它符号, a text view of the lines to import, and buttons to load a file, open the shared
 * field-order dialog, and accept. LoadFile fills the text view from a file, or, above the size
 * limit, shows a read-only preview and keeps the path in m_largeFile for the import to read.
 * ShowFieldOrder reparents the shared field-order dialog to this one, and the destructor hands it
 * back to its earlier parent.
 */
#include "ledgerhand/transfer/ImportDialog.h"

#include "ledgerhand/transfer/DelimitedText.h"
#include "ledgerhand/transfer/FieldOrderDialog.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
QString U(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

ImportDialog::ImportDialog(FileDialogs& dialogs, FieldOrderDialog& dataList, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_dataList(dataList)
{
    setObjectName("ImportDialog");
    setWindowTitle(U("导入数据库"));
    resize(905, 469);
    auto* layout = new QVBoxLayout(this);
    m_importHint = new QLabel(U("一行一条数据，行数不限，空行自动忽略。"));
    m_importHint->setObjectName("importHint");
    layout->addWidget(m_importHint);
    m_separatorGroup = new QGroupBox(U("栏位分隔符:"));
    m_separatorGroup->setObjectName("separatorGroup");
    auto* grid = new QHBoxLayout(m_separatorGroup);
    // Each button is named after its choice's value, while Separator() maps the checked position
    // back to a choice, so SeparatorChoices must list the choices in value order from 0.
    for (const SeparatorInfo& separator : SeparatorChoices()) {
        auto* b = new QRadioButton(U(separator.caption));
        b->setObjectName(QStringLiteral("separator%1").arg(int(separator.choice)));
        grid->addWidget(b);
        m_separators.append(b);
    }
    // One button is checked from the start, which Separator's fallback relies on.
    m_separators.first()->setChecked(true);
    m_otherSeparator = new QLineEdit;
    m_otherSeparator->setObjectName("otherSeparator");
    m_otherSeparator->setMaxLength(1);
    m_otherSeparator->setFixedWidth(40);
    // Hidden because the first separator is checked; SeparatorChanged shows it only for Other.
    m_otherSeparator->hide();
    grid->addWidget(m_otherSeparator);
    grid->addStretch();
    for (QRadioButton* b : m_separators)
        connect(b, &QRadioButton::toggled, this, [this] { SeparatorChanged(); });
    layout->addWidget(m_separatorGroup);
    m_largeFileNote = new QLabel;
    m_largeFileNote->setObjectName("largeFileNote");
    m_largeFileNote->setWordWrap(true);
    m_largeFileNote->setStyleSheet(QStringLiteral("color: #8a4b00;"));
    m_largeFileNote->hide();
    layout->addWidget(m_largeFileNote);
    m_importText = new QPlainTextEdit;
    m_importText->setObjectName("importText");
    m_importText->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_importText, 1);
    auto* buttons = new QHBoxLayout;
    m_loadFile = new QPushButton(U("打开导出的文本数据"));
    m_loadFile->setObjectName("loadFile");
    m_fieldOrder = new QPushButton(U("导入字段排序"));
    m_fieldOrder->setObjectName("fieldOrder");
    m_startImport = new QPushButton(U("开始导入数据库"));
    m_startImport->setObjectName("startImport");
    buttons->addWidget(m_loadFile);
    buttons->addWidget(m_fieldOrder);
    buttons->addStretch();
    buttons->addWidget(m_startImport);
    layout->addLayout(buttons);
    connect(m_loadFile, &QPushButton::clicked, this, &ImportDialog::LoadFile);
    connect(m_fieldOrder, &QPushButton::clicked, this, &ImportDialog::ShowFieldOrder);
    connect(m_startImport, &QPushButton::clicked, this, &QDialog::accept);
}

// Without this the shared dialog, still a child here, would be deleted with this dialog; hidden
// and reparented back, it outlives it.
ImportDialog::~ImportDialog()
{
    if (m_lentDataList) {
        m_dataList.hide();
        m_dataList.setParent(m_dataListOwner, m_dataList.windowFlags());
    }
}

void ImportDialog::ShowFieldOrder()
{
    // A modal dialog blocks every window but its own children: the shared list is lent to
    // this dialog while it runs, or it would ignore every click.
    if (!m_lentDataList) {
        // Only the first lending records the owner; a second click must not record this dialog as
        // the owner.
        m_dataListOwner = m_dataList.parentWidget();
        // Passing its own window flags keeps it a window of its own; setParent hides the widget,
        // which is why show follows.
        m_dataList.setParent(this, m_dataList.windowFlags());
        m_lentDataList = true;
    }
    m_dataList.show();
    m_dataList.raise();
    m_dataList.activateWindow();
}

QString ImportDialog::OtherSeparator() const
{
    return m_otherSeparator->text();
}

QString ImportDialog::ImportedText() const
{
    return m_importText->toPlainText();
}

SeparatorChoice ImportDialog::Separator() const
{
    // Position in m_separators equals the choice value, e.g. the third button (index 2) gives
    // SeparatorChoice(2).
    for (int i = 0; i < m_separators.size(); ++i)
        if (m_separators[i]->isChecked())
            return SeparatorChoice(i);
    return SeparatorChoice::Semicolon; // one of the buttons is always checked
}

void ImportDialog::SeparatorChanged()
{
    m_otherSeparator->setVisible(Separator() == SeparatorChoice::Other);
}

void ImportDialog::LoadFile()
{
    const QString path = m_dialogs.OpenFile(U("打开"), U("文本文件 (*.txt)"), QString());
    // An empty path means the file dialog was cancelled; the view and m_largeFile stay as they
    // were.
    if (path.isEmpty())
        return;
    QFile file(path);
    // An unreadable file also leaves everything unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A file exactly at the limit still loads fully. Clearing m_largeFile makes the import use the
    // text view, and read-only is lifted in case an earlier large file set it.
    if (file.size() <= m_largeFileBytes) {
        m_largeFile.clear();
        m_largeFileNote->hide();
        m_importText->setReadOnly(false);
        m_importText->setPlainText(LoadImportText(file.readAll()).join(u'\n'));
        return;
    }
    // Too large to edit comfortably: a preview, and the import reads the file as it goes.
    constexpr int kPreviewLines = 200;
    ImportLineReader reader(file);
    QStringList preview;
    QString line;
    qint64 lines = 0;
    // The rows the file holds: not its ";" title line, nor the empty line the export ends with.
    while (reader.Next(line)) {
        if (preview.size() < kPreviewLines)
            preview.append(line);
        if (!line.isEmpty())
            ++lines;
    }
    m_largeFile = path;
    m_importText->setPlainText(preview.join(u'\n'));
    m_importText->setReadOnly(true);
    // The placeholders are filled in order: size, row count, preview lines. The size is shown in
    // MB to one decimal, e.g. 31457280 bytes gives "30.0".
    m_largeFileNote->setText(
        U("文件较大（%1 MB，%2 行数据），这里只显示前 %3 行，不能修改；导入时直接从文件读取全部数据。")
            .arg(QString::number(double(file.size()) / (1024 * 1024), 'f', 1))
            .arg(lines)
            .arg(preview.size()));
    m_largeFileNote->show();
}
