/*
 * Answers prompt boxes from a queue of planned answers, then from the AnswerAll setting, and
 * records every box; the scripted file dialogs likewise return queued paths.
 */
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

void ScriptedPrompt::Plan(std::initializer_list<PromptAnswer> answers)
{
    // Appends, so several Plan calls queue up rather than replace each other.
    m_plan.insert(m_plan.end(), answers.begin(), answers.end());
}

PromptAnswer ScriptedPrompt::Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons)
{
    // A box with only OK is answered Ok and takes nothing from the plan.
    PromptAnswer answer = PromptAnswer::Ok;
    if (buttons != PromptButtons::Ok) {
        const bool yesNo = buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCancel;
        // The plan comes before AnswerAll: after Plan({Cancel}) and AnswerAll(true) the first
        // OK/Cancel question gets Cancel and the next gets Ok. A planned answer is returned as it
        // is, whatever the buttons.
        if (!m_plan.empty()) {
            answer = m_plan.front();
            m_plan.pop_front();
        } else if (m_all >= 0) {
            answer = m_all ? (yesNo ? PromptAnswer::Yes : PromptAnswer::Ok)
                           : (yesNo ? PromptAnswer::No : PromptAnswer::Cancel);
        } else {
            ADD_FAILURE() << "unplanned question: [" << caption.toStdString() << "] " << text.toStdString();
            // After an unplanned question the negative answer lets the code under test go on, so
            // later checks still run.
            answer = yesNo ? PromptAnswer::No : PromptAnswer::Cancel;
        }
    }
    // Every box is recorded, OK-only boxes included.
    m_records.append({caption, text, icon, buttons, answer});
    return answer;
}

QStringList ScriptedPrompt::Texts() const
{
    QStringList texts;
    for (const PromptRecord& r : m_records)
        texts.append(r.text);
    return texts;
}

QString ScriptedFileDialogs::Next(const QString& caption)
{
    // The caption is recorded even when no path is left; the empty string then stands for a
    // cancelled dialog.
    captions.append(caption);
    if (m_plan.empty())
        return {};
    QString path = m_plan.front();
    m_plan.pop_front();
    return path;
}

QString ScriptedFileDialogs::OpenFile(const QString& caption, const QString&, const QString&)
{
    return Next(caption);
}

QString ScriptedFileDialogs::SaveFile(const QString& caption, const QString&, const QString&)
{
    return Next(caption);
}

QString ScriptedFileDialogs::Folder(const QString& caption, const QString&)
{
    return Next(caption);
}
