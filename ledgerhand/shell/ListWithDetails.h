#pragma once
// The layout the compare and the history windows share: a heading, a list over a read-only
// pane that tells the chosen row, and under them one command on the left and 关闭 on the
// right (which accepts the dialog).
#include <QString>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

struct ListWithDetails {
    QLabel* heading = nullptr;
    QPlainTextEdit* details = nullptr;
    QPushButton* command = nullptr;
    QPushButton* close = nullptr;
};

// Lays the parts out in DIALOG, which must have no layout yet; the names are objectNames.
ListWithDetails LayOutListWithDetails(QDialog& dialog, const QString& heading, QWidget* list,
                                      const QString& detailsName, const QString& command, const QString& commandName);
