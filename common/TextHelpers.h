#pragma once
// Small text, number and path routines shared by both programs. Positions count from 1.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// Returns the field that starts at Position and moves Position one past the separator
// that ends it. Only a one-character separator can ever match.
QString CutField(const QString& text, const QString& separator, int& position);

// Splits off the first non-empty token; Head receives it, the result is the rest after
// the one separator that ended it.
QString SplitHead(const QString& text, const QList<QChar>& separators, QString& head);

// Whole-text conversion to a signed 64-bit integer (decimal, or hex after $, x, 0x).
qint64 TextToInt64Def(const QString& text, qint64 defaultValue);

// True when both texts hold at least Count characters and these agree, folding only a-z.
bool SameHeadNoCase(const QString& a, const QString& b, int count);

bool IsSignedDigits(const QByteArray& text);
bool IsDottedQuad(const QString& text);

// Joins a directory and a name; an absolute name stands alone, "." and ".." are resolved.
// The result is at most 259 characters, otherwise empty.
QByteArray CombinePath(const QByteArray& directory, const QByteArray& name);

uint32_t ElapsedTicks(uint32_t now, uint32_t earlier);

QString BoolToText(bool value);
