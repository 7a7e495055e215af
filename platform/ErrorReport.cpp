/*
 * Turns an escaped exception into an error box. It first empties the whole override-cursor stack,
 * then takes the text from a TextError's message, a fixed out-of-memory line, or what().
 */
#include "platform/ErrorReport.h"

#include "platform/Errors.h"

#include <QApplication>
#include <new>

void ReportUncaught(Prompt& prompt, const std::exception& error, const QString& caption)
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    QString text;
    if (const auto* own = dynamic_cast<const TextError*>(&error))
        text = own->Message();
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        text = QStringLiteral("Out of memory");
    else
        text = QString::fromLocal8Bit(error.what());
    prompt.Show(caption, text, PromptIcon::Error, PromptButtons::Ok);
}
