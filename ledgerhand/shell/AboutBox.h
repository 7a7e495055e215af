/*
 * Declares the About dialog, whose content the constructor builds.
 */
#pragma once
#include <QDialog>

class AboutBox final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutBox)
public:
    explicit AboutBox(QWidget* parent = nullptr);
};
