/*
 * Tests the two prompts that need no display: the console prompt's printed line for each button
 * set and answer, and the scripted test prompt's answers from its plan, its fallback and its
 * records. RunConsole captures the console prompt's output in memory and returns it as text.
 */
#include "platform/Prompt.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

namespace {
QString RunConsole(bool positive, PromptButtons buttons)
{
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream grows buffer as it is written, and buffer and size are only final after
    // fclose, which is why the stream is closed before the text is read.
    FILE* out = open_memstream(&buffer, &size);
    ConsolePrompt prompt(out, positive);
    prompt.Show(QString::fromUtf8("提示"), QString::fromUtf8("是否升级？"), PromptIcon::Question, buttons);
    fclose(out);
    QString text = QString::fromUtf8(buffer, static_cast<qsizetype>(size));
    free(buffer);
    return text;
}
} // namespace

TEST(ConsolePrompt, PrintsCaptionTextAndFixedAnswer)
{
    EXPECT_EQ(RunConsole(true, PromptButtons::OkCancel), QString::fromUtf8("[提示] 是否升级？ -> OK\n"));
    EXPECT_EQ(RunConsole(false, PromptButtons::OkCancel), QString::fromUtf8("[提示] 是否升级？ -> Cancel\n"));
    EXPECT_EQ(RunConsole(true, PromptButtons::YesNo), QString::fromUtf8("[提示] 是否升级？ -> Yes\n"));
    EXPECT_EQ(RunConsole(false, PromptButtons::YesNo), QString::fromUtf8("[提示] 是否升级？ -> No\n"));
    // With only an OK button the line carries no answer, whatever positive is.
    EXPECT_EQ(RunConsole(false, PromptButtons::Ok), QString::fromUtf8("[提示] 是否升级？\n"));
}

TEST(ScriptedPrompt, AnswersFromPlanAndRecords)
{
    ScriptedPrompt prompt;
    prompt.Plan({PromptAnswer::Cancel, PromptAnswer::Yes});
    EXPECT_FALSE(prompt.AskOkCancel("c", "q1"));
    // Inform takes no planned answer, so the planned Yes still goes to q2, yet it is recorded
    // between the two questions.
    prompt.Inform("c", "note");
    EXPECT_TRUE(prompt.AskYesNo("c", "q2"));
    EXPECT_EQ(prompt.Texts(), QStringList({"q1", "note", "q2"}));
    EXPECT_EQ(prompt.Records()[1].icon, PromptIcon::Information);
    // With the plan used up, AnswerAll(false) answers the yes/no question No instead of failing
    // the test.
    prompt.AnswerAll(false);
    EXPECT_FALSE(prompt.AskYesNo("c", "q3"));
}
