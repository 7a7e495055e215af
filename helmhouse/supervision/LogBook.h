#pragma once
// Log lines of the controller: "[yyyy/M/d H:mm:ss] text". Every line also goes to
// <dir>/helmhouse-YYYYMMDD.log (UTF-8), one file per day; a file that cannot be written
// never stops the controller.
#include "platform/Clock.h"

#include <QFile>
#include <QString>

class LogBook final {
public:
    LogBook(const Clock& clock, QString directory) : m_clock(clock), m_directory(std::move(directory)) {}
    LogBook(const LogBook&) = delete;
    LogBook& operator=(const LogBook&) = delete;

    // Returns the formatted line after writing it to the day's file.
    QString Add(const QString& text);
    [[nodiscard]] QString CurrentFile() const { return m_file.fileName(); }

private:
    const Clock& m_clock;
    QString m_directory;
    QFile m_file;
    QString m_day;
    // The stamp is made once a second: a chatty server sends thousands of lines in one.
    qint64 m_second = -1;
    QString m_stamp;
};
