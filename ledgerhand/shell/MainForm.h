#pragma once
#include <QMainWindow>

// The MDI frame of the editor.
class TMainForm final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)
public:
    explicit TMainForm(QWidget* parent = nullptr);
};
