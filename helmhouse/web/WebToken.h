#pragma once
// The web console's secret: "helmhouse.web-token" beside the lock, mode 0600, one line of
// 64 hexadecimal digits.
#include <QString>

QString WebTokenPath(const QString& treeDirectory);
// The token of the tree, made on first use. Empty, with Error set, when the file cannot be
// read or written, or is readable by others than its owner (then it is not trusted).
QString LoadOrCreateWebToken(const QString& treeDirectory, QString* error);
// Replaces the token; sessions made with the old one end when the controller reads it again.
QString RenewWebToken(const QString& treeDirectory, QString* error);
// A fresh random value of Bytes bytes, in hexadecimal.
QString RandomHex(int bytes);
