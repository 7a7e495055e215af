#include "helmhouse/shell/frmMain.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Helmhouse");
    TfrmMain window;
    window.show();
    // Unattended restarts of the machine start the servers without asking.
    if (app.arguments().contains(QStringLiteral("--start")))
        window.Supervision().BeginStart();
    return app.exec();
}
