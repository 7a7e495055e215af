#pragma once
// Replacing a whole file so that a full disk or a size limit never leaves it empty or cut
// short: written beside it, every write, the flush and the sync checked, and renamed over it
// only when all of it is on the disk. On failure the old file stays as it was.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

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

// The replacements made on this thread while a group lives are written and synced at once, but
// put in place only by Commit(), one after the other: a save of several files that cannot
// write one of them changes none. Without Commit() nothing is put in place and nothing is left
// behind. Until then a read of such a file through StagedContents gives what it will hold.
// A group made while another lives adds to that one.
class ReplacementGroup {
public:
    ReplacementGroup();
    ~ReplacementGroup();
    ReplacementGroup(const ReplacementGroup&) = delete;
    ReplacementGroup& operator=(const ReplacementGroup&) = delete;
    // False with the file and the system's reason when one could not be put in place (a
    // rename refused by a bind mount or an append-only file): those before it are put back as
    // they were (the reason names any that could not be).
    bool Commit(QString* failedPath, QString* reason);
    // What a file of the open group will hold; null when it is none of its files.
    static const QByteArray* StagedContents(const QString& path);

private:
    friend bool ReplaceFileContents(const QString&, const QByteArray&, QString*);
    bool Stage(const QString& path, const QByteArray& bytes, QString* reason);
    struct Staged;
    std::vector<std::unique_ptr<Staged>> m_files;
    bool m_owns;
};
