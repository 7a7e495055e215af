#pragma once
// Open, save and folder choices behind one interface; an empty result means cancelled.
#include <QString>

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QString OpenFile(const QString& caption, const QString& filter, const QString& directory) = 0;
    virtual QString SaveFile(const QString& caption, const QString& filter, const QString& directory) = 0;
    virtual QString Folder(const QString& caption, const QString& directory) = 0;
};
