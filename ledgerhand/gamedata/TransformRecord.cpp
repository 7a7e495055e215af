/*
 * Reads and writes the 24-byte transform record. Byte 0 holds the kind, and bytes 1 and 3 each
 * start a little-endian word. Byte 5 holds the length of the next monster's name, and up to 14
 * name bytes follow from byte 6. The effect is at byte 20, its chance at 21 and its time is a word
 * at 22. Records come from the stored Base64 text or from raw bytes; the captions, the text
 * description and the per-kind layout all read the same accessors.
 */
#include "ledgerhand/gamedata/TransformRecord.h"

#include "platform/CodePage.h"

#include <algorithm>

TransformRecord TransformRecord::FromBytes(const QByteArray& bytes)
{
    TransformRecord r;
    // A shorter input leaves the remaining bytes zero; a longer one is cut at 24.
    for (int i = 0; i < std::min<int>(kSize, int(bytes.size())); ++i)
        r.m_bytes[size_t(i)] = quint8(bytes[i]);
    return r;
}

TransformRecord TransformRecord::FromStored(const QByteArray& stored)
{
    // The Base64 of a full record is 32 characters, so a value of 24 or fewer characters is taken
    // as an empty, all-zero record.
    if (stored.size() <= kSize)
        return {};
    return FromBytes(QByteArray::fromBase64(stored));
}

QByteArray TransformRecord::Bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), kSize);
}

QByteArray TransformRecord::NextMonsterBytes() const
{
    // A length byte above 14 is capped, so the name never reads into the effect bytes at 20.
    const int length = std::min<int>(m_bytes[5], kNameBytes);
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()) + 6, length);
}

QString TransformRecord::NextMonster() const
{
    return FromAnsi(NextMonsterBytes());
}

QString FitNextMonster(const QString& name)
{
    // Whole characters only: a cut through a two-byte character would leave a lone byte.
    QString fitted;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // A surrogate pair is measured as one character.
        const qsizetype n = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate() ? 2 : 1;
        const QString one = name.mid(i, n);
        i += n;
        bytes += ToAnsi(one).size();
        // E.g. a name of eight characters of two bytes each stops after seven: the eighth would
        // bring the count to 16.
        if (bytes > TransformRecord::kNameBytes)
            break;
        fitted += one;
    }
    return fitted;
}

void TransformRecord::SetNextMonster(const QString& name)
{
    const QByteArray bytes = ToAnsi(FitNextMonster(name));
    // Bytes 5 to 19 (the length and all 14 name bytes) are cleared first, so a shorter name leaves
    // no trace of the previous one.
    std::fill(m_bytes.begin() + 5, m_bytes.begin() + 20, quint8(0));
    m_bytes[5] = quint8(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + 6);
}

const QStringList& TransformKindCaptions()
{
    // Kind 3 and kind 4 would both read "死亡后": the list tells them apart.
    static const QStringList captions{QString::fromUtf8("无"), QString::fromUtf8("血量 >"), QString::fromUtf8("血量 <"),
                                      QString::fromUtf8("死亡后变身"), QString::fromUtf8("死亡后复活")};
    return captions;
}

const QStringList& EffectCaptions()
{
    static const QStringList captions{QString::fromUtf8("无"), QString::fromUtf8("麻痹"), QString::fromUtf8("冰冻"),
                                      QString::fromUtf8("沉默"), QString::fromUtf8("重力")};
    return captions;
}

QString DescribeTransform(const QByteArray& stored)
{
    if (stored.isEmpty())
        return QString::fromUtf8("无");
    const TransformRecord r = TransformRecord::FromStored(stored);
    const QStringList& kinds = TransformKindCaptions();
    const QStringList& effects = EffectCaptions();
    // A kind beyond the captions is shown by its number, e.g. "kind 7".
    QString text = r.Kind() < kinds.size() ? kinds[r.Kind()] : QStringLiteral("kind %1").arg(r.Kind());
    if (r.Kind() != 0)
        text += QStringLiteral(" %1 → %2 (%3)").arg(r.Amount()).arg(r.NextMonster()).arg(r.SecondAmount());
    text += QString::fromUtf8("，附加效果: ") +
            (r.Effect() < effects.size() ? effects[r.Effect()] : QString::number(r.Effect()));
    if (r.Effect() != 0)
        text += QString::fromUtf8(" %1%，%2 秒").arg(r.EffectChance()).arg(r.EffectTime());
    return text;
}

TransformLayout LayoutForKind(int kind)
{
    TransformLayout l;
    switch (kind) {
    case 0:
        break;
    case 1:
    case 2:
    case 3:
        l.showAmount = l.showLabel14 = l.showName = l.showLabel15 = l.showSecond = true;
        // Kind 3 counts seconds up to 65535; kinds 1 and 2 count a health percentage up to 100.
        l.amountMax = kind == 3 ? 65535 : 100;
        l.label14 = QString::fromUtf8(kind == 3 ? "秒后变身为:" : "% 时变身为:");
        l.label15 = QString::fromUtf8("变身后的血量为:") + QString(19, u' ') + u'%';
        break;
    case 4:
        // Kind 4 has no next monster, and the box of its revive count goes to (240, 17) in place
        // of the default (194, 39).
        l.showAmount = l.showLabel14 = l.showSecond = true;
        l.amountMax = 65535;
        l.amountHint = true;
        l.label14 = QString::fromUtf8("秒后复活") + QString(4, u' ') + QString::fromUtf8("复活次数:");
        l.secondPos = QPoint(240, 17);
        break;
    default:
        l.zeroRecord = true;
        break;
    }
    return l;
}
