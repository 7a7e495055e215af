/*
 * Appends each log line, prefixed with a stamp, to a file per day, opening the file only when a
 * line needs it. Add rebuilds the stamp and day at most once a second; a new day or a failed write
 * closes the descriptor, so the next Add calls OpenDayFile. That creates the directory, relative
 * to the base handle when one is given, and opens the day's file for appending.
 */
#include "helmhouse/supervision/LogBook.h"

#include "platform/Regional.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

LogBook::~LogBook()
{
    CloseFile();
}

void LogBook::CloseFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LogBook::OpenDayFile()
{
    const QByteArray directory = QFile::encodeName(m_directory);
    if (m_base == AT_FDCWD) {
        QDir().mkpath(m_directory);
    } else {
        // Each level below the tree, as mkpath would make them.
        for (qsizetype slash = directory.indexOf('/', 1);; slash = directory.indexOf('/', slash + 1)) {
            ::mkdirat(m_base, (slash < 0 ? directory : directory.left(slash)).constData(), 0777);
            if (slash < 0)
                break;
        }
    }
    const QByteArray file = directory + "/helmhouse-" + m_day.toLatin1() + ".log";
    m_fd = ::openat(m_base, file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    return m_fd >= 0;
}

QString LogBook::Add(const QString& text)
{
    // Whole seconds: every line within one second reuses the stored stamp and day.
    const qint64 second = m_clock.MSecsSinceEpoch() / 1000;
    if (second != m_second) {
        const QDateTime now = m_clock.Now();
        m_second = second;
        m_stamp = u'[' + FormatDateTimeFull(now) + QStringLiteral("] ");
        const QString day = now.toString(QStringLiteral("yyyyMMdd"));
        // Closing at a day change makes OpenDayFile build the new day's name.
        if (day != m_day)
            CloseFile();
        m_day = day;
    }
    const QString line = m_stamp + text;
    // m_fd stays -1 on failure, so every later line tries to open the file again.
    if (m_fd < 0 && !OpenDayFile())
        return line; // no log file today; the view still gets the line
    const QByteArray bytes = line.toUtf8() + '\n';
    // Loops over partial writes and retries on EINTR; any other failure drops the rest of this
    // line.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            CloseFile(); // try again with the next line
            break;
        }
        done += n;
    }
    return line;
}
