/*
 * Qt implementation of the file dialogs, which open over an optional owner widget.
 */
#pragma once
#include "platform/FileDialogs.h"

#include <QPointer>
#include <QWidget>

class QtFileDialogs final : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* owner = nullptr) : m_owner(owner) {}
    QString OpenFile(const QString& caption, const QString& filter, const QString& directory) override;
    QString SaveFile(const QString& caption, const QString& filter, const QString& directory) override;
    QString Folder(const QString& caption, const QString& directory) override;

private:
    /* Becomes null once the owner widget is destroyed, so later dialogs open without a parent
       instead of pointing at a deleted widget. */
    QPointer<QWidget> m_owner;
};
