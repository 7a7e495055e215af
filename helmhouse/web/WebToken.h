#pragma once
// The web console's secret: "helmhouse.web-token" beside the lock, mode 0600, one line of
// 64 hexadecimal digits.
#include <QString>

QString WebTokenPath(const QString& treeDirectory);

// Why there is no token: told in the controller's log in Chinese, by helmhouse-cli in English.
struct WebTokenProblem {
    enum Kind { None, CannotRead, CannotWrite, OpenToOthers, NotAToken } kind = None;
    QString path;
    QString reason;    // the system's words, when the file could not be read or written
    unsigned mode = 0; // the file's permission bits, when others may read it
    [[nodiscard]] QString LogText() const;
    [[nodiscard]] QString CliText() const;
};

// The token of the tree, made on first use. Empty, with Problem set, when the file cannot be
// read or written, or is readable by others than its owner (then it is not trusted).
QString LoadOrCreateWebToken(const QString& treeDirectory, WebTokenProblem* problem);
// Replaces the token; sessions made with the old one end when the controller reads it again.
QString RenewWebToken(const QString& treeDirectory, WebTokenProblem* problem);
// A fresh random value of Bytes bytes, in hexadecimal.
QString RandomHex(int bytes);
