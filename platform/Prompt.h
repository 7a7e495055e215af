#pragma once
// The one way the programs' logic shows a message box or asks a question. The widgets
// get a QMessageBox implementation, the command-line programs a console one and the
// tests a scripted one.
#include <QString>
#include <cstdio>

enum class PromptIcon { None, Information, Warning, Question, Error };
// OkCancelSafe: OK / Cancel with Cancel as the default button, for what cannot be undone.
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, OkCancelSafe };
enum class PromptAnswer { Ok, Cancel, Yes, No };

class Prompt {
public:
    virtual ~Prompt() = default;
    virtual PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) = 0;

    // A plain note with an OK button.
    void Inform(const QString& caption, const QString& text, PromptIcon icon = PromptIcon::Information)
    {
        Show(caption, text, icon, PromptButtons::Ok);
    }
    // OK / Cancel question; true for OK.
    bool AskOkCancel(const QString& caption, const QString& text)
    {
        return Show(caption, text, PromptIcon::Question, PromptButtons::OkCancel) == PromptAnswer::Ok;
    }
    // Yes / No question; true for Yes.
    bool AskYesNo(const QString& caption, const QString& text)
    {
        return Show(caption, text, PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
    }
};

QString AnswerText(PromptAnswer answer);

// Prints every box as "[caption] text"; a question is answered by a fixed choice, which
// is printed after " -> ".
class ConsolePrompt final : public Prompt {
public:
    ConsolePrompt(std::FILE* out, bool answerPositive) : m_out(out), m_positive(answerPositive) {}
    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override;

private:
    std::FILE* m_out;
    bool m_positive;
};
