#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Opening the codec costs more than converting a log line, so each thread keeps one.
QByteArray ToAnsi(const QString& text)
{
    thread_local QStringEncoder encoder("GBK");
    encoder.resetState();
    return encoder.encode(text);
}

QString FromAnsi(const QByteArray& bytes)
{
    thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder.decode(bytes);
}
