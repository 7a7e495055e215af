/*
 * Catches standard exceptions that escape any event handler and reports them through the prompt,
 * or on standard error when no prompt is set; the event then counts as unhandled.
 */
#include "platform/GuardedApplication.h"

#include "platform/ErrorReport.h"

#include <cstdio>

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (m_prompt)
            ReportUncaught(*m_prompt, e, m_caption);
        else
            std::fprintf(stderr, "%s: %s\n", m_caption.toUtf8().constData(), e.what());
    }
    return false;
}
