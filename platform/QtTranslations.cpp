#include "platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// Loads Qt's zh_CN base translation and installs it application-wide; on a failed load the
// translator is deleted, so owner keeps nothing.
bool InstallQtChineseTranslations(QObject* owner)
{
    auto* translator = new QTranslator(owner);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
