#include "helmhouse/shell/frmMain.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    // Qt's own event dispatcher: a third cheaper per message than the glib one, and
    // nothing here needs glib.
    qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    app.setApplicationName("Helmhouse");
    TfrmMain window;
    window.show();
    // Unattended restarts of the machine start the servers without asking.
    if (app.arguments().contains(QStringLiteral("--start")))
        window.Supervision().BeginStart();
    return app.exec();
}
