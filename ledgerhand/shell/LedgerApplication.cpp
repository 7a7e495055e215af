/*
 * Delivers each event through QApplication and reports any escaping std::exception instead,
 * returning false.
 */
#include "ledgerhand/shell/LedgerApplication.h"

#include "platform/ErrorReport.h"

bool LedgerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportUncaught(m_prompt, e);
    }
    return false;
}
