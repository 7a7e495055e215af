/*
 * Builds the shared list-over-details window inside a dialog and returns the widgets it created,
 * so that the caller can connect the command button and fill the details pane. The caller's list
 * goes into a vertical splitter above the read-only pane. The dialog takes ownership of everything
 * through its layout.
 */
#include "ledgerhand/shell/ListWithDetails.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

ListWithDetails LayOutListWithDetails(QDialog& dialog, const QString& heading, QWidget* list,
                                      const QString& detailsName, const QString& command, const QString& commandName)
{
    ListWithDetails parts;
    auto* layout = new QVBoxLayout(&dialog);
    parts.heading = new QLabel(heading);
    layout->addWidget(parts.heading);
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(list);
    parts.details = new QPlainTextEdit;
    parts.details->setObjectName(detailsName);
    parts.details->setReadOnly(true);
    splitter->addWidget(parts.details);
    // The list gets three parts of any extra height to the pane's two; for example, 100 extra
    // pixels split as 60 and 40.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // Stretch 1 gives the splitter all growth, so the heading and the button row keep their
    // natural height.
    layout->addWidget(splitter, 1);
    auto* buttons = new QHBoxLayout;
    parts.command = new QPushButton(command);
    parts.command->setObjectName(commandName);
    parts.close = new QPushButton(QString::fromUtf8("关闭"));
    buttons->addWidget(parts.command);
    buttons->addStretch();
    buttons->addWidget(parts.close);
    layout->addLayout(buttons);
    // 关闭 only accepts; the command button is left unconnected for the caller to wire.
    QObject::connect(parts.close, &QPushButton::clicked, &dialog, &QDialog::accept);
    return parts;
}
