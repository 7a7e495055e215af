#pragma once
// Lines for standard error, written by a thread of their own: a reader that stops reading
// (a paused terminal, a pipe nobody drains, a stuck journal) never holds up the caller.
// What waits unwritten beyond a limit is dropped and counted; the lines dropped are said once
// the reader takes lines again.
#include <QByteArray>

namespace StandardErrorLines {
// Text ends with a line break; it is written whole or not at all.
void Post(const QByteArray& text);
// Waits until every line posted so far is written, or Ms passed; false when lines are left.
bool Drain(int ms);
// The limit of unwritten bytes (tests lower it).
void SetLimit(qsizetype bytes);
} // namespace StandardErrorLines
