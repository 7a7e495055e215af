#pragma once
// The application object of Ledgerhand: an error that escapes any handler is shown as the
// default error box instead of ending the program.
#include "platform/Prompt.h"

#include <QApplication>

class LedgerApplication final : public QApplication {
public:
    LedgerApplication(int& argc, char** argv, Prompt& prompt) : QApplication(argc, argv), m_prompt(prompt) {}
    bool notify(QObject* receiver, QEvent* event) override;

private:
    Prompt& m_prompt;
};
