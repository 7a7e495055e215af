#pragma once
// Qt's own texts (the file dialog, the edit menus of text fields) in Chinese, like the rest
// of the windows: Qt's zh_CN translations, from Qt's translations directory.
class QObject;

// True when Qt's translations were found and installed.
bool InstallQtChineseTranslations(QObject* owner);
