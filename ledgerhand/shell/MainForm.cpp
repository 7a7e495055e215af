#include "ledgerhand/shell/MainForm.h"

#include <QMdiArea>

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainForm");
    setWindowTitle(QString::fromUtf8("Lumarin引擎版本数据库管理工具 (Lorebook DB Manager Ver20251225)"));
    setCentralWidget(new QMdiArea(this));
    resize(1062, 592);
}
