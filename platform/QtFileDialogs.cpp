/*
 * Forwards each file request to Qt's static QFileDialog functions, modal over the owner window;
 * each returns an empty string when the user cancels.
 */
#include "platform/QtFileDialogs.h"

#include <QFileDialog>

QString QtFileDialogs::OpenFile(const QString& caption, const QString& filter, const QString& directory)
{
    // Qt takes the directory before the filter, the reverse of this interface's order.
    return QFileDialog::getOpenFileName(m_owner, caption, directory, filter);
}

QString QtFileDialogs::SaveFile(const QString& caption, const QString& filter, const QString& directory)
{
    return QFileDialog::getSaveFileName(m_owner, caption, directory, filter);
}

QString QtFileDialogs::Folder(const QString& caption, const QString& directory)
{
    return QFileDialog::getExistingDirectory(m_owner, caption, directory);
}
