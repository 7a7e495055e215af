/*
 * Gives the main window its object name, its caption and an 800 by 560 starting size.
 */
#include "helmhouse/shell/frmMain.h"

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("frmMain");
    setWindowTitle(QString::fromUtf8("游戏控制器"));
    resize(800, 560);
}
