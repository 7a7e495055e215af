/*
 * Builds the import dialog "导入数据库" with its separator radios rg2_0 to rg2_3, a hidden
 * one-character field edt1 for 其它符号, the text view mmo1, and buttons to load a file (btn1), open
 * the shared TDataListMain window (Button1) and accept (btn2). btn1Click loads a file into mmo1,
 * or, above m_largeFileBytes, puts a read-only preview there and keeps the path in m_largeFile for
 * the import to read. ShowFieldOrder lends the shared window to this dialog, and the destructor
 * returns it to its earlier parent.
 */
#include "ledgerhand/transfer/ImportForm.h"

#include "ledgerhand/transfer/DataListMain.h"
#include "ledgerhand/transfer/DelimitedText.h"
#include "ledgerhand/transfer/DelimitedText.h"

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

TImportForm::TImportForm(FileDialogs& dialogs, TDataListMain& dataList, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_dataList(dataList)
{
    setObjectName("ImportForm");
    setWindowTitle(U("导入数据库"));
    resize(905, 469);
    auto* layout = new QVBoxLayout(this);
    RzLabel1 = new QLabel(U("一行一条数据，行数不限，空行自动忽略。"));
    RzLabel1->setObjectName("RzLabel1");
    layout->addWidget(RzLabel1);
    rg2 = new QGroupBox(U("栏位分隔符:"));
    rg2->setObjectName("rg2");
    auto* grid = new QHBoxLayout(rg2);
    int i = 0;
    // The index in each button's name matches its position in rg2Items, which SeparatorItem
    // returns.
    for (const char* item : {"分号（；）", "逗号（，）", "TAB", "其它符号"}) {
        auto* b = new QRadioButton(U(item));
        b->setObjectName(QStringLiteral("rg2_%1").arg(i++));
        grid->addWidget(b);
        rg2Items.append(b);
    }
    // Checked from the start, so SeparatorItem gives -1 only if a button is unchecked by code.
    rg2Items.first()->setChecked(true);
    edt1 = new QLineEdit;
    edt1->setObjectName("edt1");
    edt1->setMaxLength(1);
    edt1->setFixedWidth(40);
    edt1->hide();
    grid->addWidget(edt1);
    grid->addStretch();
    for (QRadioButton* b : rg2Items)
        connect(b, &QRadioButton::toggled, this, [this] { rg2Click(); });
    layout->addWidget(rg2);
    LargeFileNote = new QLabel;
    LargeFileNote->setObjectName("LargeFileNote");
    LargeFileNote->setWordWrap(true);
    LargeFileNote->setStyleSheet(QStringLiteral("color: #8a4b00;"));
    LargeFileNote->hide();
    layout->addWidget(LargeFileNote);
    mmo1 = new QPlainTextEdit;
    mmo1->setObjectName("mmo1");
    mmo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(mmo1, 1);
    auto* buttons = new QHBoxLayout;
    btn1 = new QPushButton(U("打开导出的文本数据"));
    btn1->setObjectName("btn1");
    Button1 = new QPushButton(U("导入字段排序"));
    Button1->setObjectName("Button1");
    btn2 = new QPushButton(U("开始导入数据库"));
    btn2->setObjectName("btn2");
    buttons->addWidget(btn1);
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(btn2);
    layout->addLayout(buttons);
    connect(btn1, &QPushButton::clicked, this, &TImportForm::btn1Click);
    connect(Button1, &QPushButton::clicked, this, &TImportForm::ShowFieldOrder);
    connect(btn2, &QPushButton::clicked, this, &QDialog::accept);
}

// Reparented back before this dialog dies, so the shared window is not deleted as its child.
TImportForm::~TImportForm()
{
    if (m_lentDataList) {
        m_dataList.hide();
        m_dataList.setParent(m_dataListOwner, m_dataList.windowFlags());
    }
}

void TImportForm::ShowFieldOrder()
{
    // A modal dialog blocks every window but its own children: the shared list is lent to
    // this dialog while it runs, or it would ignore every click.
    if (!m_lentDataList) {
        // Recorded only on the first lending; a later call would otherwise record this dialog as
        // the owner.
        m_dataListOwner = m_dataList.parentWidget();
        // Keeping its window flags leaves it a separate window; setParent hides it, so it is shown
        // again below.
        m_dataList.setParent(this, m_dataList.windowFlags());
        m_lentDataList = true;
    }
    m_dataList.show();
    m_dataList.raise();
    m_dataList.activateWindow();
}

int TImportForm::SeparatorItem() const
{
    for (int i = 0; i < rg2Items.size(); ++i)
        if (rg2Items[i]->isChecked())
            return i;
    return -1;
}

void TImportForm::rg2Click()
{
    // Index 3 is 其它符号; any other choice hides the field.
    edt1->setVisible(SeparatorItem() == 3);
}

void TImportForm::btn1Click()
{
    const QString path = m_dialogs.OpenFile(U("打开"), U("文本文件 (*.txt)"), QString());
    // Empty when the user cancels the file dialog; nothing changes.
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // At or below the limit the file becomes editable text; m_largeFile is cleared so the import
    // uses mmo1, and read-only is lifted in case a large file set it.
    if (file.size() <= m_largeFileBytes) {
        m_largeFile.clear();
        LargeFileNote->hide();
        mmo1->setReadOnly(false);
        mmo1->setPlainText(LoadImportText(file.readAll()).join(u'\n'));
        return;
    }
    // Too large to edit comfortably: a preview, and the import reads the file as it goes.
    constexpr int kPreviewLines = 200;
    ImportLineReader reader(file);
    QStringList preview;
    QString line;
    qint64 lines = 0;
    // Reads the whole file to count lines but keeps only the first 200; every line the reader
    // gives counts, empty ones too, e.g. 5000 lines give a 200-line preview and 5000 in the note.
    while (reader.Next(line)) {
        if (preview.size() < kPreviewLines)
            preview.append(line);
        ++lines;
    }
    m_largeFile = path;
    mmo1->setPlainText(preview.join(u'\n'));
    mmo1->setReadOnly(true);
    // The placeholders are size in MB to one decimal, line count and preview lines, in that order;
    // 31457280 bytes shows as "30.0".
    LargeFileNote->setText(U("文件较大（%1 MB，%2 行数据），这里只显示前 %3 行，不能修改；导入时直接从文件读取全部数据。")
                               .arg(QString::number(double(file.size()) / (1024 * 1024), 'f', 1))
                               .arg(lines)
                               .arg(preview.size()));
    LargeFileNote->show();
}
