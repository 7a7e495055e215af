#include "tests/helmhouse/ServerTree.h"

#include "helmhouse/supervision/ServerTable.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

void MakeServerTree(const QString& root, const QByteArray& behaviour, const QByteArray& config)
{
    for (const ServerInfo& info : ServerTable()) {
        const QString dir = root + u'/' + QString::fromLatin1(info.directory);
        QDir().mkpath(dir);
        // QFile::link refuses an existing target, so building twice into the same root throws
        // here.
        if (!QFile::link(QStringLiteral(STANDIN_PATH), dir + QString::fromLatin1(info.programFile)))
            throw std::runtime_error("cannot link the stand-in");
        // A lifetime limit: a test killed from outside leaves no server behind for long.
        WriteAll(dir + "standin.ini", "[Standin]\r\nMaxLifetime=600\r\n" + behaviour);
    }
    WriteAll(root + "/Config.ini", "[GameConf]\r\nGameDirectory=" + QFile::encodeName(root) + "/\r\n" + config);
}

HelmhouseServices TestServices(ScriptedPrompt& prompt, const QString& directory)
{
    HelmhouseServices services;
    services.prompt = &prompt;
    services.workDirectory = directory;
    return services;
}
