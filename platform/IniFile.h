#pragma once
// An INI profile file with the semantics the servers' configuration files expect:
// names compare without case, reads of anything missing give the default, a write
// replaces a value in place (or appends the key to its section, or the section to the
// file) and keeps every other line byte for byte. The file is code page 936 with CR LF.
// Every call goes to the file; nothing is cached. Writes replace the file atomically; the
// writes of a Batch replace it once.
#include "platform/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class IniFile final {
public:
    explicit IniFile(QString path) : m_path(std::move(path)) {}

    [[nodiscard]] const QString& FileName() const { return m_path; }

    [[nodiscard]] QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    [[nodiscard]] int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    [[nodiscard]] bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    [[nodiscard]] QStringList ReadSections() const;
    [[nodiscard]] QStringList ReadSectionKeys(const QString& section) const;
    [[nodiscard]] bool SectionExists(const QString& section) const;

    // Raise FileWriteError("Unable to write to <file>: <reason>") when the file cannot be replaced;
    // it then stays as it was.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The writes made while a Batch lives go to the file in one replacement at Commit(): a save
    // that cannot be written leaves every key as it was, and N keys cost one write, not N.
    // Reads in between see them. Without Commit() (an exception on the way) nothing is written.
    class Batch {
    public:
        // Raises FileWriteError when the file exists and cannot be read.
        explicit Batch(IniFile& file);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Raises FileWriteError as a write does; the file then stays as it was.
        void Commit();

    private:
        IniFile& m_file;
        bool m_owns;
    };

private:
    [[nodiscard]] QByteArray Contents(QString* error = nullptr) const;
    void Replace(const QByteArray& data);

    QString m_path;
    std::optional<QByteArray> m_batch; // the file as the open batch has it
    bool m_batchChanged = false;
};
