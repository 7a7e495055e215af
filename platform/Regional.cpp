/*
 * Writes and reads dates and times in the fixed formats "yyyy/M/d" and "H:mm:ss", whatever the
 * locale. A date alone stands for midnight in both directions: FormatDateTime writes exact
 * midnight as the date only, and ParseDateTime reads a date only as midnight.
 */
#include "platform/Regional.h"

QString FormatShortDate(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy/M/d"));
}

QString FormatLongTime(const QTime& time)
{
    // The hour is not padded: seven past five seconds in the morning is "7:05:09".
    return time.toString(QStringLiteral("H:mm:ss"));
}

QString FormatDateTime(const QDateTime& dateTime)
{
    // Only exact midnight qualifies; 0:00:01 is written in full.
    if (dateTime.time() == QTime(0, 0))
        return FormatShortDate(dateTime.date());
    return FormatDateTimeFull(dateTime);
}

QString FormatDateTimeFull(const QDateTime& dateTime)
{
    return FormatShortDate(dateTime.date()) + u' ' + FormatLongTime(dateTime.time());
}

QTime ParseTime(const QString& text)
{
    // Tried from strictest to loosest: "7:5" fails the first three formats and matches "H:m" as
    // 07:05:00, while "7:05" matches "H:mm" with zero seconds.
    for (const char* format : {"H:mm:ss", "H:m:s", "H:mm", "H:m"}) {
        const QTime time = QTime::fromString(text.trimmed(), QString::fromLatin1(format));
        if (time.isValid())
            return time;
    }
    return {};
}

QDateTime ParseDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Only the first blank splits; any further blanks go to the time part, which ParseTime trims.
    const qsizetype blank = trimmed.indexOf(u' ');
    const QString datePart = blank < 0 ? trimmed : trimmed.left(blank);
    const QDate date = QDate::fromString(datePart, QStringLiteral("yyyy/M/d"));
    if (!date.isValid())
        return {};
    if (blank < 0)
        return QDateTime(date, QTime(0, 0));
    const QTime time = ParseTime(trimmed.mid(blank + 1));
    // A valid date with an unreadable time makes the whole value invalid rather than falling back
    // to the date alone.
    if (!time.isValid())
        return {};
    return QDateTime(date, time);
}
