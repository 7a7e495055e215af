/*
 * Tests that QtPrompt opens a modal message box with the given caption and text and turns the
 * clicked button into its answer. Each press is queued before the call that blocks, so that it
 * runs inside the box's own event loop.
 */
#include "platform/QtPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Presses the given button of the box that is open next.
void PressLater(QMessageBox::StandardButton which, QString* seenText)
{
    // A zero-delay timer fires only once the event loop runs again, which here is the loop of the
    // box just opened.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Inside the lambda a failed ASSERT only returns from the lambda.
        ASSERT_NE(box, nullptr);
        *seenText = box->windowTitle() + "|" + box->text();
        box->button(which)->click();
    });
}
} // namespace

TEST(QtPrompt, ShowsMessageBoxAndMapsAnswers)
{
    QtPrompt prompt;
    QString seen;
    PressLater(QMessageBox::Cancel, &seen);
    EXPECT_EQ(prompt.Show("cap", "text", PromptIcon::Question, PromptButtons::OkCancel), PromptAnswer::Cancel);
    EXPECT_EQ(seen, "cap|text");
    PressLater(QMessageBox::Yes, &seen);
    EXPECT_TRUE(prompt.AskYesNo("c2", "t2"));
    // seen is overwritten by each press, so the check below sees only the third box.
    PressLater(QMessageBox::Ok, &seen);
    prompt.Inform("c3", "t3");
    EXPECT_EQ(seen, "c3|t3");
}
