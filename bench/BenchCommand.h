#pragma once
// The command line of the database benchmarks: PROGRAM COMMAND FILE [ARGUMENTS…]. Each
// command prints its own figures; the calling script measures memory around the process.
#include <QString>
#include <QStringList>
#include <functional>

struct BenchCommand {
    QString command, file;
    QStringList args; // the whole command line, the program's name first
};

// Runs RUN with the command line and returns its exit code: 2 when the line has too few
// words, 1 after printing an error of the engine or a file on standard error.
int RunBenchCommand(int argc, char** argv, const std::function<int(const BenchCommand&)>& run);
