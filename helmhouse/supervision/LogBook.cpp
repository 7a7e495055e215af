#include "helmhouse/supervision/LogBook.h"

#include "platform/Regional.h"

#include <QDir>

QString LogBook::Add(const QString& text)
{
    const qint64 second = m_clock.MSecsSinceEpoch() / 1000;
    if (second != m_second) {
        const QDateTime now = m_clock.Now();
        m_second = second;
        m_stamp = u'[' + FormatDateTimeFull(now) + QStringLiteral("] ");
        const QString day = now.toString(QStringLiteral("yyyyMMdd"));
        if (day != m_day)
            m_file.close();
        m_day = day;
    }
    const QString line = m_stamp + text;
    if (!m_file.isOpen()) {
        QDir().mkpath(m_directory);
        m_file.setFileName(m_directory + QStringLiteral("/helmhouse-%1.log").arg(m_day));
        if (!m_file.open(QIODevice::Append | QIODevice::Unbuffered))
            return line; // no log file today; the view still gets the line
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.write(bytes) != bytes.size())
        m_file.close(); // try again with the next line
    return line;
}
