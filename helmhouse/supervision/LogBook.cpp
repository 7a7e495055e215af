#include "helmhouse/supervision/LogBook.h"

#include "platform/Regional.h"

#include <QDir>

QString LogBook::Add(const QString& text)
{
    const QDateTime now = m_clock.Now();
    const QString line = u'[' + FormatDateTimeFull(now) + QStringLiteral("] ") + text;
    const QString day = now.toString(QStringLiteral("yyyyMMdd"));
    if (day != m_day || !m_file.isOpen()) {
        m_file.close();
        m_day = day;
        QDir().mkpath(m_directory);
        m_file.setFileName(m_directory + QStringLiteral("/helmhouse-%1.log").arg(day));
        if (!m_file.open(QIODevice::Append | QIODevice::Unbuffered))
            return line; // no log file today; the view still gets the line
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.write(bytes) != bytes.size())
        m_file.close(); // try again with the next line
    return line;
}
