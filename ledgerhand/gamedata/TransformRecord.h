#pragma once
// The monster's transform and effect record: 24 bytes, little-endian, kept as Base64 text
// in the AI column; and how the editor lays its controls out for each kind.
#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>

class TransformRecord {
public:
    static constexpr int kSize = 24;
    static constexpr int kNameBytes = 14;

    TransformRecord() { m_bytes.fill(0); }
    // From the AI column's bytes: 24 or fewer count as an empty record; a longer value is
    // Base64-decoded and fills the record from its start, at most 24 bytes.
    static TransformRecord FromStored(const QByteArray& stored);
    // From the record's own bytes (at most 24 are taken).
    static TransformRecord FromBytes(const QByteArray& bytes);

    [[nodiscard]] QByteArray Bytes() const;
    [[nodiscard]] QString ToBase64() const { return QString::fromLatin1(Bytes().toBase64()); }

    [[nodiscard]] int Kind() const { return m_bytes[0]; }
    [[nodiscard]] int Amount() const { return Word(1); }
    [[nodiscard]] int SecondAmount() const { return Word(3); }
    [[nodiscard]] QByteArray NextMonsterBytes() const; // code page 936
    [[nodiscard]] QString NextMonster() const;
    [[nodiscard]] int Effect() const { return m_bytes[20]; }
    [[nodiscard]] int EffectChance() const { return m_bytes[21]; }
    [[nodiscard]] int EffectTime() const { return Word(22); }

    void SetKind(int v) { m_bytes[0] = quint8(v); }
    void SetAmount(int v) { SetWord(1, v); }
    void SetSecondAmount(int v) { SetWord(3, v); }
    // Converted to code page 936 and cut to its first 14 bytes.
    void SetNextMonster(const QString& name);
    void SetEffect(int v) { m_bytes[20] = quint8(v); }
    void SetEffectChance(int v) { m_bytes[21] = quint8(v); }
    void SetEffectTime(int v) { SetWord(22, v); }

private:
    [[nodiscard]] int Word(int at) const { return m_bytes[size_t(at)] | (m_bytes[size_t(at) + 1] << 8); }
    void SetWord(int at, int v)
    {
        m_bytes[size_t(at)] = quint8(v & 0xFF);
        m_bytes[size_t(at) + 1] = quint8((v >> 8) & 0xFF);
    }
    std::array<quint8, kSize> m_bytes;
};

// The kinds 0 to 4 as the "变身/复活" list names them, and the effects 0 to 4 as the
// "附加效果" list names them.
const QStringList& TransformKindCaptions();
const QStringList& EffectCaptions();
// A stored AI value in words, as the compare and the history tell it: "无" for none, else
// the kind with its amount, next monster and second amount, then the effect.
QString DescribeTransform(const QByteArray& stored);

// The longest start of the name that the record's 14 bytes of code page 936 hold, cut only
// between characters.
QString FitNextMonster(const QString& name);

// How the "变身/复活" group shows a record of a kind.
struct TransformLayout {
    bool showAmount = false, showLabel14 = false, showName = false, showLabel15 = false, showSecond = false;
    int amountMax = 65535;
    QString label14, label15;
    bool amountHint = false; // "复活时间不能超过清理尸体的时间。"
    QPoint secondPos{194, 39};
    bool zeroRecord = false; // a kind above 4: the record counts as all zeros
};
TransformLayout LayoutForKind(int kind);
