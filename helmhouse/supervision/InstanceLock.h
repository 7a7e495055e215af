#pragma once
#include <QString>

// An exclusive lock on "helmhouse.lock" in a directory, held while the object lives and
// released by the system when the process dies.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& directory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    [[nodiscard]] bool Held() const { return m_fd >= 0; }
    // The process id of the holder when this one could not take the lock (0 if unknown).
    [[nodiscard]] qint64 Holder() const { return m_holder; }
    [[nodiscard]] const QString& Path() const { return m_path; }
    [[nodiscard]] const QString& Error() const { return m_error; }
    // What a program that could not take the lock says on standard error, one line.
    [[nodiscard]] QString Refusal(const char* program) const;

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    qint64 m_holder = 0;
};

// The process holding the exclusive lock of "helmhouse.lock" in the directory; 0 when none,
// -1 when it is held by a process that cannot be named.
qint64 TreeLockHolder(const QString& directory);
