/*
 * Refuses unknown "--" options before any Qt object exists. It then builds the prompt, the
 * application and the frame, in that order, and queues the opening of a file named on the command
 * line. The prompt is declared before the application, so it outlives it.
 */
#include "ledgerhand/shell/EditorFrame.h"
#include "ledgerhand/shell/LedgerApplication.h"
#include "platform/CommandLine.h"
#include "platform/QtPrompt.h"
#include "platform/QtTranslations.h"

#include <QFileInfo>

namespace {
const char* const kUsage = "usage: ledgerhand [FILE] [--help] [--version]\n"
                           "  FILE  a game database (Lorebook.DB) to open at once\n";
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> done = InfoOption(argc, argv, "ledgerhand", kUsage))
        return *done;
    // Only arguments beginning with "--" are checked here; anything else is left for Qt and the
    // file argument.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "ledgerhand: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    QtPrompt prompt;
    LedgerApplication app(argc, argv, prompt);
    app.setApplicationName("Ledgerhand");
    app.setOrganizationName("Ledgerhand");
    InstallQtChineseTranslations(&app);
    EditorFrame frame;
    // The frame exists only now, so the prompt is given its owner after it is built.
    prompt.SetOwner(&frame);
    frame.show();
    const QStringList args = app.arguments();
    // Only the first remaining argument is opened; any further ones are ignored.
    if (args.size() > 1) {
        // A file named on the command line opens as the open command would.
        const QString path = QFileInfo(args[1]).absoluteFilePath();
        // Queued, so the file opens once the event loop runs and the frame is on screen.
        QMetaObject::invokeMethod(
            &frame, [&frame, path] { frame.OpenChosenFile(path); }, Qt::QueuedConnection);
    }
    return app.exec();
}
