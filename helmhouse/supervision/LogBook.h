#pragma once
// Log lines of the controller: "[yyyy/M/d H:mm:ss] text". Every line also goes to
// <dir>/helmhouse-YYYYMMDD.log (UTF-8), one file per day; a file that cannot be written
// never stops the controller.
#include "platform/Clock.h"

#include <QString>
#include <fcntl.h>

class LogBook final {
public:
    // Directory is taken relative to the directory handle Base (AT_FDCWD: the working
    // directory). The controller gives its tree's handle: the day's file is opened (at a new
    // day, or again after a failed write) in the tree it runs in, whatever the tree's path
    // names by then.
    LogBook(const Clock& clock, QString directory, int base = AT_FDCWD)
        : m_clock(clock), m_directory(std::move(directory)), m_base(base)
    {
    }
    ~LogBook();
    LogBook(const LogBook&) = delete;
    LogBook& operator=(const LogBook&) = delete;

    // Returns the formatted line after writing it to the day's file.
    QString Add(const QString& text);

private:
    bool OpenDayFile();
    void CloseFile();

    const Clock& m_clock;
    QString m_directory;
    int m_base;
    int m_fd = -1;
    QString m_day;
    // The stamp is made once a second: a chatty server sends thousands of lines in one.
    qint64 m_second = -1;
    QString m_stamp;
};
