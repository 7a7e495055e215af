/*
 * Runs a benchmark command inside a Qt application, returning exit code 2 for a short command line
 * and 1 for a caught TextError.
 */
#include "bench/BenchCommand.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <cstdio>

int RunBenchCommand(int argc, char** argv, const std::function<int(const BenchCommand&)>& run)
{
    // QCoreApplication::arguments needs this object alive.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    try {
        return run({args[1], args[2], args});
    } catch (const TextError& e) {
        std::fprintf(stderr, "error: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
}
