/*
 * Shows each prompt as a modal QMessageBox over the owner window: maps the icon, sets the standard
 * buttons for the kind of question, relabels them, then turns the button pressed into a
 * PromptAnswer.
 */
#include "platform/QtPrompt.h"

#include <QAbstractButton>
#include <QMessageBox>

PromptAnswer QtPrompt::Show(const QString& caption, const QString& text, PromptIcon icon, PromptButtons buttons)
{
    // A null owner (none given, or already destroyed) makes the box a top-level window.
    QMessageBox box(m_owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case PromptIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case PromptIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case PromptIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case PromptIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case PromptIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // The captions of the buttons as the operators' systems show them.
    auto label = [&box](QMessageBox::StandardButton which, const char* text) {
        // button() returns null for a button the box does not have, so labels must be set after
        // setStandardButtons or they are silently skipped.
        if (QAbstractButton* b = box.button(which))
            b->setText(QString::fromUtf8(text));
    };
    switch (buttons) {
    case PromptButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        label(QMessageBox::Ok, "确定");
        box.exec();
        // The result is not read: closing a note still counts as OK.
        return PromptAnswer::Ok;
    case PromptButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        label(QMessageBox::Ok, "确定");
        label(QMessageBox::Cancel, "取消");
        // Anything but OK, such as Escape or closing the window, counts as Cancel.
        return box.exec() == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    case PromptButtons::OkCancelSafe:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        // With Cancel as the default, pressing Enter does not confirm an action that cannot be
        // undone.
        box.setDefaultButton(QMessageBox::Cancel);
        label(QMessageBox::Ok, "确定");
        label(QMessageBox::Cancel, "取消");
        return box.exec() == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    case PromptButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // The "&" marks the keyboard mnemonic, so Alt+Y picks Yes.
        label(QMessageBox::Yes, "是(&Y)");
        label(QMessageBox::No, "否(&N)");
        return box.exec() == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
    case PromptButtons::YesNoCancel: {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        label(QMessageBox::Yes, "是(&Y)");
        label(QMessageBox::No, "否(&N)");
        label(QMessageBox::Cancel, "取消");
        // Escape or closing the window returns the Cancel button's value here, which falls through
        // to Cancel below.
        const int chosen = box.exec();
        return chosen == QMessageBox::Yes  ? PromptAnswer::Yes
               : chosen == QMessageBox::No ? PromptAnswer::No
                                           : PromptAnswer::Cancel;
    }
    }
    // Reached only for a value outside the enum; Cancel commits to nothing.
    return PromptAnswer::Cancel;
}
