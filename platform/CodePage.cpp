#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Opening the codec costs more than converting a log line, so each thread keeps one.
QByteArray ToAnsi(const QString& text)
{
    thread_local QStringEncoder encoder("GBK");
    encoder.resetState();
    // The codec drops U+FEFF without a trace: it becomes "?" as every other character
    // outside the code page does.
    if (text.contains(QChar(0xFEFF)))
        return encoder.encode(QString(text).replace(QChar(0xFEFF), u'?'));
    return encoder.encode(text);
}

QString FromAnsi(const QByteArray& bytes)
{
    thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder.decode(bytes);
}

QString CharactersOutsideAnsi(const QString& text)
{
    QString outside;
    if (FromAnsi(ToAnsi(text)) == text)
        return outside;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString one = text.mid(i, n);
        i += n;
        if (FromAnsi(ToAnsi(one)) != one && !outside.contains(one))
            outside += one;
    }
    return outside;
}
