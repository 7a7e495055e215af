/*
 * Turns prompt answers into English words and provides the console prompt, which never waits for
 * input: it prints each box as one line and answers any question with the choice fixed at
 * construction.
 */
#include "platform/Prompt.h"

// The return after the switch gives an empty string for a value outside the enum.
QString AnswerText(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok:
        return QStringLiteral("OK");
    case PromptAnswer::Cancel:
        return QStringLiteral("Cancel");
    case PromptAnswer::Yes:
        return QStringLiteral("Yes");
    case PromptAnswer::No:
        return QStringLiteral("No");
    }
    return {};
}

PromptAnswer ConsolePrompt::Show(const QString& caption, const QString& text, PromptIcon, PromptButtons buttons)
{
    QString line = QStringLiteral("[%1] %2").arg(caption, text);
    PromptAnswer answer = PromptAnswer::Ok;
    // Both OK/Cancel kinds map to the same pair, so with m_positive false an OkCancelSafe box
    // prints "[caption] text -> Cancel" and returns Cancel.
    if (buttons == PromptButtons::OkCancel || buttons == PromptButtons::OkCancelSafe)
        answer = m_positive ? PromptAnswer::Ok : PromptAnswer::Cancel;
    else if (buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCancel)
        answer = m_positive ? PromptAnswer::Yes : PromptAnswer::No;
    if (buttons != PromptButtons::Ok)
        line += QStringLiteral(" -> ") + AnswerText(answer);
    std::fprintf(m_out, "%s\n", line.toUtf8().constData());
    // Flushed so each line appears at once even when m_out is a pipe or file.
    std::fflush(m_out);
    return answer;
}
