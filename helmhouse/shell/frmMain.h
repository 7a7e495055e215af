/*
 * Declares a main window class that cannot be copied and adds only a constructor.
 */
#pragma once
#include <QMainWindow>

class TfrmMain final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)
public:
    explicit TfrmMain(QWidget* parent = nullptr);
};
