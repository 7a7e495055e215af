#include "ledgerhand/shell/LedgerApplication.h"
#include "ledgerhand/shell/MainForm.h"
#include "platform/QtPrompt.h"

#include <QFileInfo>

int main(int argc, char** argv)
{
    QtPrompt prompt;
    LedgerApplication app(argc, argv, prompt);
    app.setApplicationName("Ledgerhand");
    TMainForm frame;
    prompt.SetOwner(&frame);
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
