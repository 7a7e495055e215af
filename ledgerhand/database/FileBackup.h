#pragma once
// A consistent copy of a database file taken right before the first change of an open
// (conversion, upgrade, a table created without asking): "<file>.bak-YYYYMMDD-HHMMSSZ"
// (in UTC) beside the file, of which the last few are kept. The copy is written under a temporary
// name and renamed when whole, so a kill leaves either no copy or a whole one.
#include "platform/Errors.h"

#include <QDateTime>
#include <QString>

// The copy could not be written: the open stops, and the file is unchanged.
class BackupError : public TextError {
public:
    using TextError::TextError;
};

class FileBackup final {
public:
    explicit FileBackup(QString databasePath, bool enabled = true, int keep = 5);
    // Settles the copy (see Settle).
    ~FileBackup();
    FileBackup(const FileBackup&) = delete;
    FileBackup& operator=(const FileBackup&) = delete;

    // Writes the copy once, before the first change; true when there is one (or none is
    // wanted). False sets Error.
    bool Ensure();
    [[nodiscard]] bool Enabled() const { return m_enabled; }
    [[nodiscard]] bool Failed() const { return !m_error.isEmpty(); }
    [[nodiscard]] const QString& Error() const { return m_error; }
    // Empty until a copy was written (and again once Settle removed it).
    [[nodiscard]] const QString& CopyPath() const { return m_copy; }
    // Once the writing is over (committed or rolled back): when the file is unchanged since
    // the copy the copy is removed, so that a refused run takes no slot; else the oldest
    // copies beyond Keep go. Only then, so a run that fails never pushes out a real recovery
    // point. Unchanged is read from the change counter when the file is under a rollback
    // journal at both ends, else from the commits its guarded connections told (a WAL file
    // keeps its counter); when neither can tell, every copy stays. Once; the destructor does
    // it too.
    void Settle();
    // Told by a connection that has this as its write guard: it committed a transaction that
    // held the file for writing. Only those after the copy count.
    void NoteCommit()
    {
        if (!m_copy.isEmpty())
            m_committed = true;
    }
    // The guard is set on a connection (Watch) or taken off it (Unwatch): commits made after
    // it came off, once the copy exists, go unheard.
    void Watch() { m_watched = true; }
    void Unwatch()
    {
        if (!m_copy.isEmpty())
            m_unheard = true;
    }

    static QString CopyName(const QString& databasePath, const QDateTime& when);
    // Removes the oldest copies of the file beyond Keep (only names of exactly its copies),
    // by their time (older names without the Z are in local time).
    // Fresh, the copy just made, always stays and counts as the newest, whatever the other
    // names say (written in another time zone, or before the clock was set back).
    static void Prune(const QString& databasePath, int keep, const QString& fresh = {});
    // Creates the empty file PATH (which must not exist) with the permission bits of MODEL,
    // so that nothing beside a private file is readable by more people than the file is.
    // False sets Why.
    static bool CreateLike(const QString& path, const QString& model, QString& why);
    // Removes the file's unfinished copies (and their journals) not written to for a while.
    static void RemoveStalePartials(const QString& databasePath, int olderThanSeconds);

private:
    QString m_path;
    bool m_enabled;
    int m_keep;
    QString m_copy;
    QString m_error;
    QByteArray m_stateAtCopy; // the file's journal mode and change counter when copied
    bool m_settled = false;
    bool m_committed = false;
    bool m_watched = false;
    bool m_unheard = false;
};
