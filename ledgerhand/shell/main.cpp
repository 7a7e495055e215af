#include "ledgerhand/shell/MainForm.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Ledgerhand");
    TMainForm frame;
    frame.show();
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        // A file named on the command line opens as the open command would.
        const QString path = QFileInfo(args[1]).absoluteFilePath();
        QMetaObject::invokeMethod(
            &frame, [&frame, path] { frame.OpenChosenFile(path); }, Qt::QueuedConnection);
    }
    return app.exec();
}
