#include "ledgerhand/editor/FrmDBMain.h"

#include "ledgerhand/database/OpenSequence.h"
#include "platform/ErrorReport.h"
#include "ledgerhand/transfer/DataListMain.h"

#include <QApplication>
#include <QHeaderView>
#include <QVBoxLayout>

TFrmDBMain::TFrmDBMain(Prompt& prompt, TDataListMain& dataList, QProgressBar& bar, QWidget* parent)
    : QWidget(parent), m_prompt(prompt), m_dataList(dataList), m_bar(bar)
{
    setObjectName("FrmDBMain");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    RzDBGrid1 = new QTableView;
    RzDBGrid1->setObjectName("RzDBGrid1");
    m_model = new TableModel(FDTable, this);
    RzDBGrid1->setModel(m_model);
    RzDBGrid1->verticalHeader()->setDefaultSectionSize(20);
    layout->addWidget(RzDBGrid1);
    connect(m_model, &TableModel::editFailed, this, [this](const QString& message) {
        m_prompt.Show(QString::fromUtf8("错误"), message, PromptIcon::Error, PromptButtons::Ok);
    });
    connect(RzDBGrid1, &QTableView::clicked, this, [this](const QModelIndex& index) {
        FDTable.MoveTo(index.row());
        RzDBGrid1CellClick();
    });
    resize(900, 520);
}

TFrmDBMain::~TFrmDBMain()
{
    FDConnection.Close();
    FDTable.Close();
}

void TFrmDBMain::OpenDatabase(const QString& sDatabaseFile)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        OpenDatabaseFile(sDatabaseFile, FDConnection, FDTable, m_prompt);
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
    case 0: // export of the current table's rows
    case 1: // import of delimited text
    default:
        break;
    }
}

void TFrmDBMain::RzDBGrid1CellClick()
{
    // The editors of the tabs follow the current row; the grid alone needs nothing here.
}
