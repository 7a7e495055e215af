#pragma once
// Replacing a whole file so that a full disk or a size limit never leaves it empty or cut
// short: written beside it, every write, the flush and the sync checked, and renamed over it
// only when all of it is on the disk. On failure the old file stays as it was.
#include <QByteArray>
#include <QString>

class QFileDevice;
class QSaveFile;

// False with the system's reason ("No space left on device") when the file was not replaced.
bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* reason);

// Writes all of BYTES to FILE, buffered or not; false with the system's reason when it cannot
// (a short write is followed by one more, which then says why it stopped).
bool WriteWhole(QFileDevice& file, const QByteArray& bytes, QString* reason);

// Ends a QSaveFile written through its buffer: the buffer is flushed and the data synced
// before the rename, each step checked (QSaveFile::commit() takes a failed flush for success).
// After a failure nothing is renamed and a later commit() is refused.
bool CommitSaveFile(QSaveFile& file, QString* reason);
