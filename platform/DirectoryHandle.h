#pragma once
// A directory held open by its handle (O_PATH): files named relative to it stay in that very
// directory while the program runs, even when the directory is renamed and another one is
// put in its place (mv T T.old; cp -a T.old T).
#include <QByteArray>
#include <QString>

class DirectoryHandle final {
public:
    DirectoryHandle() = default;
    // Not open (Error() says why) when Path is no directory that can be opened.
    explicit DirectoryHandle(const QString& path);
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    [[nodiscard]] int Fd() const { return m_fd; }
    [[nodiscard]] const QString& Error() const { return m_error; }
    // Where the directory is now, for messages: the path it was opened by while that still
    // names it, else the one the system gives.
    [[nodiscard]] QString CurrentPath() const;

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};
