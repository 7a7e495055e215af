/*
 * Describes every known table as ordered column definitions built from comma-separated name
 * groups, and turns them into CREATE TABLE statements with quoted identifiers. Each schema and
 * name list is a function-local static, built on first call and returned by reference, so
 * DefinedTables can hold plain pointers to it. It also produces the default INSERT rows of the
 * JobTable and Dragon tables and the integer range each column accepts.
 */
#include "ledgerhand/database/Schema.h"

#include <limits>

namespace {
// Appends columns of one declared type.
void Add(TableSchema& s, const char* names, const char* type)
{
    // Splits at commas, skips empty pieces and trims spaces, so "A, B," gives the two columns A
    // and B, both with TYPE.
    for (const QString& n : QString::fromLatin1(names).split(u',', Qt::SkipEmptyParts))
        s.columns.push_back({n.trimmed(), QString::fromLatin1(type)});
}

// Column order is the order of the groups and of the names inside each; an empty constraint means
// none is written.
TableSchema Make(std::initializer_list<std::pair<const char*, const char*>> groups, const char* constraint = "")
{
    TableSchema s;
    for (const auto& [names, type] : groups)
        Add(s, names, type);
    s.constraint = QString::fromLatin1(constraint);
    return s;
}

// Shorthands for the two declared types shared by most groups.
const char* const kInt = "INTEGER";
const char* const kInt0 = "INTEGER DEFAULT 0";
} // namespace

// The column names in declared order, without their types.
QStringList TableSchema::Names() const
{
    QStringList names;
    for (const ColumnDef& c : columns)
        names.append(c.name);
    return names;
}

const TableSchema& StdItemsSchema()
{
    // Built once on first call, so the pointer DefinedTables keeps stays valid for the whole run.
    static const TableSchema s = Make({
        {"Idx", kInt},
        {"Name", "NCHAR(15)"},
        {"Stdmode,Shape,Weight,Anicount,Source,Reserved,Looks,DuraMax,Ac,Ac2,Mac,Mac2,Dc,Dc2,Mc,Mc2,"
         "Sc,Sc2,Gc,Gc2,Need,NeedLevel",
         kInt},
        {"NeedAmbit", kInt0},
        {"NeedRace", kInt},
        {"Feature,Gold,Wood,Soil,Water,Fire,Thump,Thump2,ReduceAC,ReduceMAC,ReduceSpeedPoint,"
         "ReduceAntiMagic,Against,MagicNicety,Heroic,Hole,CLian1Attrib,CLian1Val,CLian1Val2,CLian1Exp,"
         "CLian2Attrib,CLian2Val,CLian2Val2,CLian2Exp,CLian3Attrib,CLian3Val,CLian3Val2,CLian3Exp,"
         "Special,Price,Stock,Broken,Color,Border,DnLooks,CurIng,Star,ExtID,SPCode",
         kInt0},
    });
    return s;
}

const TableSchema& MonsterSchema()
{
    // NAMECOLOR's default of 255 is the top of the 0..255 range ColumnIntegerRange gives that
    // column.
    static const TableSchema s = Make({
        {"Name", "NCHAR(14)"},
        {"Race,RaceImg,Appr,Lvl,Undead,CoolEye", kInt},
        {"ViewRange", "INTEGER DEFAULT 5"},
        {"Exp,HP,MP,AC,MAC,DC,DCMAX,MC,SC,SPEED,HIT,WALK_SPD,WALKSTEP,WALKWAIT,ATTACK_SPD", kInt},
        {"Thump,ReduceAC,ReduceAvoid,Tenacity,SDC,SDCMAX,ElementDC1,ElementDC2,ElementDC3,ElementDC4,"
         "ElementDC5,ElementAC1,ElementAC2,ElementAC3,ElementAC4,ElementAC5,MilitaryExp,RepressDemonExp",
         kInt0},
        {"SPCode", kInt},
        {"BURST", "NCHAR(40) DEFAULT NULL"},
        {"NAMECOLOR", "INTEGER DEFAULT 255"},
        {"AI", "BLOB NULL"},
        {"SacredDamReducelv,PomoAtk,PomoDef,PomoExp,TaijiExp", kInt0},
    });
    return s;
}

const TableSchema& MagicSchema()
{
    static const TableSchema s = Make({
        {"MagID", kInt0},
        {"MagName", "NCHAR(12)"},
        {"EffectType,Effect,Spell,DefSpell,NewSpell,NewDefSpell,MaxPower,Power,DefPower,DefMaxPower,Job,"
         "NeedL1,L1Train,NeedL2,L2Train,NeedL3,L3Train,NeedL4,L4Train,NeedL5,L5Train,NeedL6,L6Train,"
         "NeedL7,L7Train,MaxTrainLv,Delay,CoolDown,SPCode",
         kInt0},
        {"Descr", "NCHAR(20)"},
    });
    return s;
}

const TableSchema& TaoistPetSchema()
{
    static const TableSchema s = Make({
        {"PetType", kInt0},
        {"PetName", "NCHAR(14)"},
        {"Level,HP,DC,MaxDC,AC,Mac,HitSpeed,WalkSpeed,Thump,ReduceAC,ReduceAvoid,Tenacity,SDC,SDCMAX,"
         "ElementDC1,ElementDC2,ElementDC3,ElementDC4,ElementDC5,ElementAC1,ElementAC2,ElementAC3,"
         "ElementAC4,ElementAC5",
         kInt0},
        {"Describe", "NCHAR(20)"},
    });
    return s;
}

const TableSchema& SuiteSchema()
{
    // The constraint follows the columns as a table constraint; SQLite matches the name Idx to the
    // column idx regardless of case.
    static const TableSchema s = Make(
        {
            {"idx", kInt0},
            {"Describe", "NCHAR(14)"},
            {"HP,MP,EF,DC,DC2,MC,MC2,SC,SC2,GC,GC2,AC,AC2,MAC,MAC2,HitPoint,SpeedPoint,MagicNicety,"
             "AntiMagic,PoisonNicety,AntiPoison,HealthRecover,SpellRecover,VampirePoint,VampireRate,Luck,"
             "ShiftDamage,ReflexDamage,Gold,Wood,Soil,Water,Fire,Thump,ReduceAC,ReduceMAC,ReduceSpeedPoint,"
             "ReduceAntiMagic,Against,Zazen2ExpRate,BreakShield,ShieldPower,BloodAttack,BloodDefense,"
             "SacredArmor,DevilGuard,NatureGuard,FightWill,SacredDam,SacredDam2,Special,PowerRate,"
             "DefenceRate,HpRate,AttackBonus,JobAttack,ReduceBonus,VampireBonus,SacredDamage,SacredRate,"
             "HpBonus,MonBurstRate,ACBonus,MACBonus",
             kInt0},
        },
        "PRIMARY KEY (Idx)");
    return s;
}

const TableSchema& LevelTemplate()
{
    // One schema shared by all thirteen level tables.
    static const TableSchema s = Make({
        {"idx", kInt0},
        {"Exp", "FLOAT DEFAULT 0"},
        {"Weight,WearWeight,HandWeight,HP,MP,EF,DC,DC2,MC,MC2,SC,SC2,GC,GC2,AC,AC2,MAC,MAC2,HitPoint,"
         "SpeedPoint,MagicNicety,AntiMagic,PoisonNicety,AntiPoison,HealthRecover,SpellRecover,Gold,Wood,"
         "Soil,Water,Fire,Thump,ReduceAC,ReduceMAC,ReduceSpeedPoint,ReduceAntiMagic,Against,Zazen2ExpRate",
         kInt0},
    });
    return s;
}

const TableSchema& GoblinYaoDanSchema()
{
    static const TableSchema s = Make({{"Lv", "INTEGER NOT NULL DEFAULT 0"},
                                       {"Exp", "FLOAT DEFAULT 0"},
                                       {"GC,GC2,HP,MP,EF,AC,AC2,MAC,MAC2,Thump,UnPalsy,Against", kInt0}},
                                      "PRIMARY KEY (Lv)");
    return s;
}

const TableSchema& DragonSchema()
{
    static const TableSchema s =
        Make({{"Lv", kInt0},
              {"Exp", "FLOAT DEFAULT 0"},
              {"HP,DC,DC2,MC,MC2,AC,AC2,Mac,Mac2,HitNicety,MagNicety,Agility,AntiMagic,Felement", kInt0}});
    return s;
}

const TableSchema& MentalSchema()
{
    // Shared by MentalWarr, MentalWizard and MentalTaos; every integer column defaults to NULL.
    static const TableSchema s = Make({
        {"Idx,Exp,DC,DC2,HP,EF,AC,AC2,MAC,MAC2,Thump,UnPalsy,Against,Tenacity,ReduceAC,ReduceMAC",
         "INTEGER DEFAULT NULL"},
        {"Foresee", "NCHAR(120)"},
    });
    return s;
}

const TableSchema& XMentalSchema()
{
    static const TableSchema s =
        Make({{"Idx,Exp,EF,DC,DC2,AC,AC2,MAC,MAC2,SacredDamage,SacredThump,SacredExempt", "INTEGER DEFAULT NULL"}});
    return s;
}

QString QuoteId(const QString& identifier)
{
    // Double quotes inside are doubled, so a"b becomes "a""b".
    QString q = identifier;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

QString QuoteLiteral(const QString& text)
{
    QString q = text;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

QString CreateTableSql(const QString& table, const TableSchema& schema)
{
    // For Goblin_YaoDan: CREATE TABLE "Goblin_YaoDan" ("Lv" INTEGER NOT NULL DEFAULT 0, "Exp"
    // FLOAT DEFAULT 0, ..., PRIMARY KEY (Lv)); the types and the constraint go in as written.
    QStringList parts;
    for (const ColumnDef& c : schema.columns)
        parts.append(QuoteId(c.name) + u' ' + c.type);
    if (!schema.constraint.isEmpty())
        parts.append(schema.constraint);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteId(table), parts.join(QStringLiteral(", ")));
}

const QStringList& LevelTables()
{
    static const QStringList names{"Warr",    "Wizard",    "Taos",     "Goblin",   "Spear",      "flyWarr", "flyWizard",
                                   "flyTaos", "flyGoblin", "flySpear", "pflyWarr", "pflyWizard", "pflyTaos"};
    return names;
}

const std::vector<KnownTable>& DefinedTables()
{
    static const std::vector<KnownTable> tables = [] {
        // The thirteen named tables come first in this order, then one entry per level table; the
        // three Mental and three xMental entries point to two shared schemas.
        std::vector<KnownTable> t{{"StdItems", &StdItemsSchema()},   {"Monster", &MonsterSchema()},
                                  {"Magic", &MagicSchema()},         {"TaoistPet", &TaoistPetSchema()},
                                  {"Suite", &SuiteSchema()},         {"Goblin_YaoDan", &GoblinYaoDanSchema()},
                                  {"Dragon", &DragonSchema()},       {"MentalWarr", &MentalSchema()},
                                  {"MentalWizard", &MentalSchema()}, {"MentalTaos", &MentalSchema()},
                                  {"xMentalWarr", &XMentalSchema()}, {"xMentalWizard", &XMentalSchema()},
                                  {"xMentalTaos", &XMentalSchema()}};
        for (const QString& level : LevelTables())
            t.push_back({level, &LevelTemplate()});
        return t;
    }();
    return tables;
}

const QStringList& LeftoverUpgradeCopies()
{
    static const QStringList names = [] {
        QStringList n{"_StdItems_old_0228",
                      "_Monster_old",
                      "_Magic_old",
                      "_Suite_old_20230104",
                      "_Goblin_YaoDan_old_20130819",
                      "_MentalWarr_old_20221123",
                      "_MentalWizard_old_20221123",
                      "_MentalTaos_old_20221123"};
        // After the fixed names, one copy per level table: "_Warr_old", "_Wizard_old" and so on.
        for (const QString& t : LevelTables())
            n.append(QStringLiteral("_%1_old").arg(t));
        return n;
    }();
    return names;
}

qint64 GoblinYaoDanExp(int level)
{
    // The values above 2^31 need 64 bits, hence the LL suffixes.
    static const qint64 exp[49] = {
        100,      200,      300,      400,      600,       900,       1200,       1700,         2500,        6000,
        8000,     10000,    15000,    30000,    40000,     50000,     70000,      100000,       120000,      140000,
        250000,   300000,   350000,   400000,   500000,    700000,    1000000,    1400000,      1800000,     2000000,
        2400000,  2800000,  3200000,  3600000,  4000000,   4800000,   5600000,    8200000,      9000000,     12000000,
        16000000, 30000000, 50000000, 80000000, 120000000, 480000000, 1000000000, 3000000000LL, 3500000000LL};
    // Levels 1..49 come from the table (1 gives 100, 49 gives 3500000000); any other level, zero
    // and negatives included, gives 4000000000.
    if (level >= 1 && level <= 49)
        return exp[level - 1];
    return 4000000000LL;
}

namespace {
int XMentalStat(int i)
{
    static const int v[100] = {15,   30,   45,   60,   75,   90,   105,  120,  135,  153,  171,  189,  207,  225,  243,
                               261,  279,  297,  315,  333,  357,  378,  399,  420,  441,  462,  483,  504,  525,  548,
                               572,  596,  620,  644,  668,  692,  716,  740,  764,  791,  818,  845,  872,  899,  926,
                               953,  980,  1007, 1035, 1065, 1095, 1125, 1155, 1185, 1215, 1245, 1275, 1305, 1335, 1367,
                               1400, 1433, 1466, 1499, 1532, 1565, 1598, 1631, 1664, 1700, 1736, 1772, 1808, 1844, 1880,
                               1916, 1952, 1988, 2024, 2063, 2102, 2141, 2180, 2219, 2258, 2297, 2336, 2376, 2414, 2457,
                               2499, 2541, 2583, 2625, 2667, 2709, 2751, 2793, 2835, 2880};
    return v[i - 1];
}

QString XMentalRow(int i)
{
    // Experience rises in three bands: 1 gives 700 and 9 gives 2300; 10 gives 2650 and 19 gives
    // 5800; 20 gives 6300 and 99 gives 45800; 100 is fixed at 68700.
    const int exp = i <= 9    ? 700 + 200 * (i - 1)
                    : i <= 19 ? 2650 + 350 * (i - 10)
                    : i <= 99 ? 6300 + 500 * (i - 20)
                              : 68700;
    // EF is 0 through row 9, 90000 at row 10 and 120000 at row 20, reaching 600000 at row 100,
    // well within int.
    const int ef = i <= 9 ? 0 : i <= 19 ? 90000 + 3000 * (i - 10) : 120000 + 6000 * (i - 20);
    const int v = XMentalStat(i);
    // DC is the row's stat except rows 20 and 88, which take the values written here; DC2 still
    // takes the stat.
    const int dc = i == 20 ? 336 : i == 88 ? 2375 : v;
    static const int damage[11] = {0, 100, 400, 1000, 2000, 3500, 5600, 8400, 12000, 16500, 21900};
    // One value per ten rows: rows 1..9 get 0, 10..19 get 100, and row 100 uses the eleventh
    // entry, 21900.
    const int sacredDamage = damage[i / 10];
    static const int thump[20] = {0,   60,  120, 140, 160, 185, 210, 240, 270, 300,
                                  340, 380, 420, 460, 510, 560, 610, 660, 720, 780};
    // One value per five rows (row 5 gives 60); row 100 would index past the twenty entries, so it
    // is given 840 directly.
    const int sacredThump = i == 100 ? 840 : thump[i / 5];
    // Half the thump, for example 30 at row 5, and 420 at row 100.
    int sacredExempt = i == 100 ? 420 : sacredThump / 2;
    if (i == 94)
        sacredExempt = 390; // the one irregular band value
    // %5 fills DC2, AC, AC2, MAC and MAC2 alike with the row's stat.
    return QStringLiteral("INSERT INTO JobTable (Idx, Exp, EF, DC, DC2, AC, AC2, MAC, MAC2, SacredDamage, "
                          "SacredThump, SacredExempt) VALUES (%1, %2, %3, %4, %5, %5, %5, %5, %5, %6, %7, %8);")
        .arg(i)
        .arg(exp)
        .arg(ef)
        .arg(dc)
        .arg(v)
        .arg(sacredDamage)
        .arg(sacredThump)
        .arg(sacredExempt);
}
} // namespace

const QString& XMentalDefaultScript()
{
    // Built once: the 100 statements joined by newlines, with no trailing newline.
    static const QString script = [] {
        QStringList lines;
        for (int i = 1; i <= 100; ++i)
            lines.append(XMentalRow(i));
        return lines.join(u'\n');
    }();
    return script;
}

QStringList DragonDefaultRows()
{
    QStringList rows;
    // Built anew on each call. Row 1 gets Exp 20000, HP 10050 and Felement 100; row 100 gets Exp
    // 1010000, HP 31830 and Felement 595. The other columns are the same in every row.
    for (int i = 1; i <= 100; ++i) {
        rows.append(QStringLiteral("INSERT INTO Dragon (Lv, Exp, HP, DC, DC2, MC, MC2, AC, AC2, Mac, Mac2, "
                                   "HitNicety, MagNicety, Agility, AntiMagic, Felement) VALUES "
                                   "(%1, %2, %3, 10, 20, 20, 30, 40, 50, 40, 50, 50, 100, 50, 50, %4)")
                        .arg(i)
                        .arg((i + 1) * 10000)
                        .arg(220 * i + 9830)
                        .arg(5 * i + 95));
    }
    return rows;
}

IntegerRange ColumnIntegerRange(const QString& table, const QString& column)
{
    // Table and column names are compared without case. Monster's NAMECOLOR is tested first, so it
    // gets 0..255 rather than the 32-bit range. ("stditems", "Price") gives the qint32 bounds, and
    // ("Warr", "Exp") the full qint64 range.
    static const QStringList definitionTables = {QStringLiteral("StdItems"), QStringLiteral("Monster"),
                                                 QStringLiteral("Magic"), QStringLiteral("TaoistPet"),
                                                 QStringLiteral("Suite")};
    if (table.compare(QLatin1String("Monster"), Qt::CaseInsensitive) == 0 &&
        column.compare(QLatin1String("NAMECOLOR"), Qt::CaseInsensitive) == 0)
        return {0, 255};
    if (definitionTables.contains(table, Qt::CaseInsensitive))
        return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
}
