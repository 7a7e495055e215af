#pragma once
// Conversion between wide text and the 8-bit text of code page 936 (GBK) that every file,
// command line and message payload of the package uses. A character the code page lacks
// becomes one '?'; nothing raises.
#include <QByteArray>
#include <QString>

QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);

// The characters of the text that the code page cannot carry (each once, in the order they
// first appear); empty when the whole text survives the conversion.
QString CharactersOutsideAnsi(const QString& text);
