#pragma once
// One editor window on one game database file.
#include "ledgerhand/database/Connection.h"
#include "ledgerhand/database/TableDataSet.h"
#include "ledgerhand/database/TableModel.h"
#include "platform/Prompt.h"

#include <QProgressBar>
#include <QTableView>
#include <QWidget>

class TDataListMain;

class TFrmDBMain final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFrmDBMain)
public:
    // The frame hands over the shared field-order dialog and progress bar.
    TFrmDBMain(Prompt& prompt, TDataListMain& dataList, QProgressBar& bar, QWidget* parent = nullptr);
    ~TFrmDBMain() override;

    // Conversion, connection, schema upgrade, the items table. An error ends it with an
    // error box; what ran before stays done and the window stays open.
    void OpenDatabase(const QString& sDatabaseFile);
    // 0 export, 1 import; any other code does nothing.
    void Execute(quint8 btCode);

    [[nodiscard]] TableDataSet& Table() { return FDTable; }
    [[nodiscard]] Connection& Database() { return FDConnection; }
    void RzDBGrid1CellClick();

private:
    Prompt& m_prompt;
    TDataListMain& m_dataList;
    QProgressBar& m_bar;
    Connection FDConnection;
    TableDataSet FDTable;
    TableModel* m_model = nullptr;
    QTableView* RzDBGrid1 = nullptr;
};
