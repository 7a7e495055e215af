#pragma once
// Errors of the platform travel as exceptions that carry the text the user sees.
#include <QString>
#include <stdexcept>

class TextError : public std::runtime_error {
public:
    explicit TextError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] const QString& Message() const { return m_message; }

private:
    QString m_message;
};

// A file that could not be written.
class FileWriteError : public TextError {
public:
    using TextError::TextError;
};
