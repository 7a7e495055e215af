#pragma once
// An application object whose event handlers cannot end the program with an exception: an
// error that escapes a handler (a file that cannot be written, a database error) is shown
// as the default error box, and the program goes on.
#include "platform/Prompt.h"

#include <QApplication>

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv, Prompt* prompt, QString caption)
        : QApplication(argc, argv), m_prompt(prompt), m_caption(std::move(caption))
    {
    }
    bool notify(QObject* receiver, QEvent* event) override;
    void SetPrompt(Prompt* prompt) { m_prompt = prompt; }

private:
    Prompt* m_prompt;
    QString m_caption;
};
