/*
 * Writes a demo SQLite file of game tables whose text is stored as code page 936 bytes.
 * WriteDemoDatabase replaces any file at the path with an empty one and opens it. It then runs the
 * Write helpers in one transaction, each creating its tables and filling them through InsertRow.
 * One seeded generator is shared by the helpers in a fixed order, so the rows come out the same on
 * every run. ROWS sizes only StdItems and Monster; the other tables have fixed row counts.
 */
#include "ledgerhand/database/DemoDatabase.h"

#include "ledgerhand/database/Connection.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QRandomGenerator>
#include <QVariant>
#include <sqlite3.h>

namespace {
// Turns a UTF-8 literal into a QString, so that the text reaches InsertRow as a QString and is
// stored as code page bytes.
QString U(const char* s)
{
    return QString::fromUtf8(s);
}

// Inserts one row whose text values are stored as code page 936 bytes, as old files did.
void InsertRow(Connection& db, const QString& table, const QVariantList& values)
{
    // One "?" per value, so three values give "VALUES (?,?,?)".
    QStringList marks;
    for (int i = 0; i < values.size(); ++i)
        marks.append(QStringLiteral("?"));
    Statement statement(db, QStringLiteral("INSERT INTO \"%1\" VALUES (%2)").arg(table, marks.join(u',')));
    sqlite3_stmt* st = statement.get();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        // Only QString values go through ToAnsi and are bound straight on the handle as text.
        // Statement::Bind would store them as UTF-8. Every other type goes to Bind by its type.
        if (v.typeId() == QMetaType::QString) {
            const QByteArray ansi = ToAnsi(v.toString());
            sqlite3_bind_text(st, i + 1, ansi.constData(), int(ansi.size()), SQLITE_TRANSIENT);
        } else {
            statement.Bind(i + 1, v);
        }
    }
    statement.Run();
}

// Gives each comma-separated name the one type, so ("A,B", "INTEGER") gives "A INTEGER, B
// INTEGER".
QString Columns(const char* names, const char* type)
{
    QStringList parts;
    for (const QString& n : QString::fromLatin1(names).split(u','))
        parts.append(n + u' ' + QString::fromLatin1(type));
    return parts.join(QStringLiteral(", "));
}

void WriteItems(Connection& db, QRandomGenerator& rng, int rows)
{
    const char* itemInts = "Stdmode,Shape,Weight,Anicount,Source,Reserved,Looks,DuraMax,Ac,Ac2,Mac,Mac2,Dc,Dc2,Mc,Mc2,"
                           "Sc,Sc2,Need,NeedLevel,Price,Stock,SPCode";
    db.Exec(QStringLiteral("CREATE TABLE StdItems (Idx INTEGER, Name CHAR(14), %1)").arg(Columns(itemInts, "INTEGER")));
    const QStringList metals{U("青铜"), U("精钢"), U("玄铁"), U("赤金"), U("寒冰"), U("烈焰"), U("紫电"), U("龙鳞")};
    const QStringList kinds{U("剑"),   U("刀"),   U("战甲"), U("头盔"), U("项链"),
                            U("戒指"), U("手镯"), U("法杖"), U("药水")};
    for (int i = 0; i < rows; ++i) {
        // The kind is drawn at random while the metal cycles with the row, and Stdmode is kind*5,
        // e.g. kind 2 gives 10. The list fills Idx, Name and the 23 integer columns in their
        // declared order.
        const int kind = static_cast<int>(rng.bounded(kinds.size()));
        QVariantList v{i, metals[i % metals.size()] + kinds[kind]};
        v << kind * 5 << rng.bounded(100) << rng.bounded(1, 60) << 0 << 0 << 0 << 100 + i << rng.bounded(5000, 30000);
        for (int k = 0; k < 8; ++k)
            v << rng.bounded(0, 40);
        v << 0 << 0 << rng.bounded(0, 4) << rng.bounded(1, 80) << rng.bounded(10, 100000) << 0;
        // Rows 0, 7, 14 and so on add 1<<24 to i%16, so row 7 gets 16777216+7 = 16777223. Other
        // rows get i%16 alone.
        v << ((i % 7 == 0) ? (1 << 24) + (i % 16) : (i % 16)); // old item flag in bit 24
        InsertRow(db, "StdItems", v);
    }
}

void WriteMonsters(Connection& db, QRandomGenerator& rng, int rows)
{
    db.Exec(QStringLiteral("CREATE TABLE Monster (Name CHAR(14), %1, BURST CHAR(40), NAMECOLOR INTEGER, AI BLOB)")
                .arg(Columns("Race,RaceImg,Appr,Lvl,Undead,CoolEye,Exp,HP,MP,AC,MAC,DC,DCMAX,MC,SC,SPEED,HIT,WALK_SPD,"
                             "WALKSTEP,WALKWAIT,ATTACK_SPD,SPCode",
                             "INTEGER")));
    const QStringList beasts{U("骷髅"),     U("半兽人"),   U("蜈蚣"),   U("僵尸"),
                             U("邪恶钳虫"), U("祖玛卫士"), U("牛魔王"), U("赤月恶魔")};
    // A quarter of ROWS, but never fewer than one: ROWS 10 gives 2 rows and ROWS 3 gives 1. From
    // the ninth row on, names repeat with a suffix, so i=9 gives the second name plus "1".
    for (int i = 0; i < std::max(1, rows / 4); ++i) {
        QVariantList v{beasts[i % beasts.size()] +
                       (i >= beasts.size() ? QString::number(i / beasts.size()) : QString())};
        for (int k = 0; k < 22; ++k)
            v << rng.bounded(0, 200);
        // The 24 random bytes are drawn for every row, even rows that store NULL. This keeps the
        // number of draws per row fixed.
        QByteArray transform(24, '\0');
        for (int b = 0; b < 24; ++b)
            transform[b] = char(rng.bounded(256));
        // Every third row (i%3==0) stores the bytes as a BLOB through Bind; the others store NULL
        // in AI.
        v << U("金币,药水") << 255 << (i % 3 == 0 ? QVariant(transform) : QVariant());
        InsertRow(db, "Monster", v);
    }
}

void WriteSkillsAndPets(Connection& db, QRandomGenerator& rng)
{
    db.Exec(QStringLiteral("CREATE TABLE Magic (MagID INTEGER, MagName CHAR(12), %1, Descr CHAR(20))")
                .arg(Columns("EffectType,Effect,Spell,Power,MaxPower,DefSpell,DefPower,DefMaxPower,Job,NeedL1,L1Train,"
                             "NeedL2,L2Train,NeedL3,L3Train,Delay",
                             "INTEGER")));
    const QStringList spells{U("火球术"), U("治愈术"), U("基本剑术"), U("雷电术"), U("召唤骷髅"), U("烈火剑法")};
    // MagID counts from 1, and the 16 draws fill the 16 integer columns between MagName and Descr.
    for (int i = 0; i < spells.size(); ++i) {
        QVariantList v{i + 1, spells[i]};
        for (int k = 0; k < 16; ++k)
            v << rng.bounded(0, 50);
        v << U("技能说明");
        InsertRow(db, "Magic", v);
    }

    db.Exec(QStringLiteral("CREATE TABLE TaoistPet (PetType INTEGER, PetName CHAR(14), %1, Describe CHAR(20))")
                .arg(Columns("Level,HP,DC,MaxDC,AC,Mac", "INTEGER")));
    // No draws here: the eight rows are built only from the loop index.
    for (int i = 0; i < 8; ++i)
        InsertRow(db, "TaoistPet", {i, U("神兽"), i, 100 * i, 5, 10, 3, 3, U("道士宝宝")});
}

void WriteLevelTables(Connection& db)
{
    const char* levelCols = "idx,Exp,Weight,WearWeight,HandWeight,HP,MP,DC,DC2,MC,MC2,SC,SC2,AC,AC2,MAC,MAC2";
    // Three tables of 50 levels each. Exp is lv*lv*100, so level 3 gives 900, and column k+1 after
    // Exp holds lv*(k+1).
    for (const char* t : {"Warr", "Wizard", "Taos"}) {
        db.Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(QString::fromLatin1(t), Columns(levelCols, "INTEGER")));
        for (int lv = 1; lv <= 50; ++lv) {
            QVariantList v{lv, lv * lv * 100};
            for (int k = 0; k < 15; ++k)
                v << lv * (k + 1);
            InsertRow(db, QString::fromLatin1(t), v);
        }
    }
    // Ten levels of eleven values: ten integers and the text for Foresee.
    for (const char* t : {"MentalWarr", "MentalWizard", "MentalTaos"}) {
        db.Exec(QStringLiteral("CREATE TABLE %1 (%2, Foresee CHAR(120))")
                    .arg(QString::fromLatin1(t), Columns("Idx,Exp,DC,DC2,HP,EF,AC,AC2,MAC,MAC2", "INTEGER")));
        for (int lv = 1; lv <= 10; ++lv)
            InsertRow(db, QString::fromLatin1(t),
                      {lv, lv * 1000, lv, lv * 2, lv * 10, lv, lv, lv, lv, lv, U("心法预言")});
    }
}

// Tables the editor shows as they are.
void WriteTablesShownAsTheyAre(Connection& db)
{
    // Evil and Tiger take no draws, so they do not shift any random values.
    QStringList evil;
    for (int k = 1; k <= 18; ++k)
        evil.append(QStringLiteral("Attr%1 INTEGER").arg(k));
    db.Exec(QStringLiteral("CREATE TABLE Evil (Idx INTEGER, Name CHAR(20), %1)").arg(evil.join(QStringLiteral(", "))));
    QStringList tiger;
    for (int k = 1; k <= 12; ++k)
        tiger.append(QStringLiteral("Value%1 INTEGER").arg(k));
    db.Exec(QStringLiteral("CREATE TABLE Tiger (Lv INTEGER, Name CHAR(20), %1)").arg(tiger.join(QStringLiteral(", "))));
    for (int i = 1; i <= 10; ++i) {
        QVariantList e{i, U("心魔") + QString::number(i)};
        for (int k = 0; k < 18; ++k)
            e << i * k;
        InsertRow(db, "Evil", e);
        QVariantList t{i, U("虎王") + QString::number(i)};
        for (int k = 0; k < 12; ++k)
            t << i + k;
        InsertRow(db, "Tiger", t);
    }
}

// Work tables an old release left behind, and one that merely looks like them.
void WriteLeftoverTables(Connection& db)
{
    // Created empty; only GoldShop gets a row.
    db.Exec(QStringLiteral("CREATE TABLE _Monster_old (Name CHAR(14), Race INTEGER)"));
    db.Exec(QStringLiteral("CREATE TABLE TBL_Temp (x INTEGER)"));
    db.Exec(QStringLiteral("CREATE TABLE Demon_3 (x INTEGER)"));
    // The row is written by Exec, not InsertRow, so its text stays UTF-8.
    db.Exec(QStringLiteral("CREATE TABLE GoldShop (Idx INTEGER, Name VARCHAR(20), Price INTEGER)"));
    // Declared VARCHAR, so it never held code page text: a newer release's table.
    db.Exec(QString::fromUtf8("INSERT INTO GoldShop VALUES (1, '元宝', 100)"));
}
} // namespace

void WriteDemoDatabase(const QString& path, int rows)
{
    // Open requests read-write without create, so the empty file must exist before it runs.
    QFile::remove(path);
    {
        QFile create(path);
        if (!create.open(QIODevice::WriteOnly))
            throw DbError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, create.errorString()));
    }
    Connection db;
    db.Open(path);
    // One seed and one order of tables, so that every demo file holds the same rows.
    QRandomGenerator rng(20251225);
    // No transaction is open yet, so this begins one. If any helper throws, the destructor rolls
    // back, leaving the file without tables.
    Transaction tx(db);
    WriteItems(db, rng, rows);
    WriteMonsters(db, rng, rows);
    WriteSkillsAndPets(db, rng);
    WriteLevelTables(db);
    WriteTablesShownAsTheyAre(db);
    WriteLeftoverTables(db);
    tx.Commit();
}
