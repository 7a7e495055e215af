#include "ledgerhand/shell/MainForm.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TMainForm frame;
    frame.show();
    return app.exec();
}
