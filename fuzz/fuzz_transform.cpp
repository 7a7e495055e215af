// The monster transform record and its Base64 storage.
#include "fuzz/FuzzSupport.h"
#include "ledgerhand/gamedata/TransformRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // For any input, FromStored must give a record of exactly kSize bytes, and its Base64 form
    // read back must give the same bytes.
    const TransformRecord stored = TransformRecord::FromStored(Bytes(data, size));
    FUZZ_CHECK(stored.Bytes().size() == TransformRecord::kSize);
    FUZZ_CHECK(TransformRecord::FromStored(stored.ToBase64().toLatin1()).Bytes() == stored.Bytes());
    const TransformRecord raw = TransformRecord::FromBytes(Bytes(data, size));
    // FromBytes of a record's own bytes must return those bytes, and the next-monster name,
    // whether read from raw bytes or set from any text, must stay within kNameBytes.
    FUZZ_CHECK(TransformRecord::FromBytes(raw.Bytes()).Bytes() == raw.Bytes());
    FUZZ_CHECK(raw.NextMonsterBytes().size() <= TransformRecord::kNameBytes);
    (void)raw.NextMonster();
    TransformRecord named;
    named.SetNextMonster(QString::fromUtf8(Bytes(data, size)));
    FUZZ_CHECK(named.NextMonsterBytes().size() <= TransformRecord::kNameBytes);
    (void)LayoutForKind(raw.Kind());
    return 0;
}
