#pragma once
// A prompt for tests: records every box, answers questions from a plan, and fails the
// running test when a question comes that the plan does not cover.
#include "platform/FileDialogs.h"
#include "platform/Prompt.h"

#include <QList>
#include <QStringList>
#include <deque>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

struct PromptRecord {
    QString caption;
    QString text;
    PromptIcon icon;
    PromptButtons buttons;
    PromptAnswer answer;
};

class ScriptedPrompt final : public Prompt {
public:
    // Answers for the next questions, in order.
    void Plan(std::initializer_list<PromptAnswer> answers);
    // Answers every question without a plan with OK/Yes (true) or Cancel/No (false).
    void AnswerAll(bool positive) { m_all = positive ? 1 : 0; }

    PromptAnswer Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons) override;

    [[nodiscard]] const QList<PromptRecord>& Records() const { return m_records; }
    [[nodiscard]] QStringList Texts() const;
    [[nodiscard]] int Pending() const { return static_cast<int>(m_plan.size()); }
    void Clear() { m_records.clear(); }

private:
    std::deque<PromptAnswer> m_plan;
    int m_all = -1;
    QList<PromptRecord> m_records;
};

// File choices for tests: returns planned paths, empty (cancelled) when none is left.
class ScriptedFileDialogs final : public FileDialogs {
public:
    void Plan(const QString& path) { m_plan.push_back(path); }
    QString OpenFile(const QString& caption, const QString& filter, const QString& directory) override;
    QString SaveFile(const QString& caption, const QString& filter, const QString& directory) override;
    QString Folder(const QString& caption, const QString& directory) override;
    QStringList captions;

private:
    QString Next(const QString& caption);
    std::deque<QString> m_plan;
};
