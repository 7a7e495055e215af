#pragma once
// The regional date and time formats of the machines the tools serve:
// short date "yyyy/M/d", long time "H:mm:ss".
#include <QDateTime>
#include <QString>

QString FormatShortDate(const QDate& date);
QString FormatLongTime(const QTime& time);
// Date, one blank, time; a date-time of exactly midnight is written as the date alone.
QString FormatDateTime(const QDateTime& dateTime);
// Always date and time, as log lines carry them.
QString FormatDateTimeFull(const QDateTime& dateTime);
// Reads "yyyy/M/d" or "yyyy/M/d H:mm:ss" (also "H:mm"); invalid when neither fits.
QDateTime ParseDateTime(const QString& text);
QTime ParseTime(const QString& text);
