#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray ToAnsi(const QString& text)
{
    // A fresh encoder per call: the codec keeps state and the routines are re-entrant.
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString FromAnsi(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}
