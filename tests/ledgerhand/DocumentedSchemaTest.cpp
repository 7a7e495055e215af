// The tables the open creates and upgrades, checked column by column and row by row against
// the documented layout and default rows.
#include "tests/ledgerhand/DocumentedSchema.h"
#include "ledgerhand/database/SchemaUpgrade.h"
#include "tests/ledgerhand/DbFixture.h"

namespace {
// What the table_info pragma reports for a documented declaration.
QString PragmaRow(const DocumentedColumn& c, const QString& key)
{
    QString declared = QString::fromLatin1(c.declared);
    QString type = declared;
    // The cuts apply in turn, so the type ends at the earliest clause: "INTEGER DEFAULT 0 NOT
    // NULL" becomes "INTEGER DEFAULT 0" and then "INTEGER".
    for (const char* clause : {" NOT NULL", " DEFAULT", " NULL"})
        if (const qsizetype at = type.indexOf(QLatin1String(clause)); at >= 0)
            type = type.left(at);
    const bool notNull = declared.contains(QLatin1String("NOT NULL"));
    QString dflt = QStringLiteral("NULL");
    if (const qsizetype at = declared.indexOf(QLatin1String("DEFAULT ")); at >= 0)
        dflt = declared.mid(at + 8).section(u' ', 0, 0);
    // With an empty key, no column counts as the key.
    const bool pk = key.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0;
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QLatin1String(c.name), type)
        .arg(notNull ? 1 : 0)
        .arg(dflt)
        .arg(pk ? 1 : 0);
}
} // namespace

class DocumentedSchemaTest : public DbFixture {
protected:
    // Every test starts from this file: the oldest layouts, after one RunSchemaUpgrade pass.
    void SetUp() override
    {
        // The oldest layout of every table that is upgraded rather than created.
        Sql("CREATE TABLE StdItems (Idx INTEGER, Name CHAR(14)); CREATE TABLE Monster (Name CHAR(14));"
            "CREATE TABLE Magic (MagID INTEGER); CREATE TABLE TaoistPet (PetType INTEGER);"
            "CREATE TABLE Suite (idx INTEGER); CREATE TABLE Warr (idx INTEGER);"
            "CREATE TABLE MentalWarr (Idx INTEGER); CREATE TABLE MentalWizard (Idx INTEGER);"
            "CREATE TABLE MentalTaos (Idx INTEGER)");
        // Every question the upgrade asks is answered yes.
        prompt.AnswerAll(true);
        Connection db;
        db.Open(path);
        RunSchemaUpgrade(db, prompt);
    }
};

TEST_F(DocumentedSchemaTest, EveryTableHasItsDocumentedColumns)
{
    int checked = 0;
    for (const DocumentedTable& t : DocumentedTables()) {
        const QString constraint = QString::fromLatin1(t.constraint);
        // The key is the text inside the first parentheses: "PRIMARY KEY (Idx)" gives "Idx". An
        // empty constraint gives no key, and a multi-column list cannot equal any single name.
        const QString key = constraint.isEmpty() ? QString() : constraint.section(u'(', 1).section(u')', 0, 0);
        QStringList want;
        for (const DocumentedColumn& c : t.columns)
            want.append(PragmaRow(c, key));
        // One documented column list can serve several table names, and each table is compared
        // against it.
        for (const char* table : t.tables) {
            const QStringList got = Query(QStringLiteral("SELECT name, type, \"notnull\", ifnull(dflt_value, 'NULL'), "
                                                         "pk > 0 FROM pragma_table_info('%1')")
                                              .arg(QLatin1String(table)));
            EXPECT_EQ(got, want) << table;
            ++checked;
        }
    }
    // The total of table names across all documented entries; adding or removing a table name
    // changes this sum.
    EXPECT_EQ(checked, 5 + 13 + 1 + 1 + 3 + 3);
}

TEST_F(DocumentedSchemaTest, DemonPillDefaultRows)
{
    // The twelve stat columns are summed, so every one of them must be 0 for the expected "|0" to
    // hold.
    const QStringList rows = Query("SELECT Lv, CAST(Exp AS INTEGER), GC + GC2 + HP + MP + EF + AC + AC2 + MAC + MAC2 "
                                   "+ Thump + UnPalsy + Against FROM Goblin_YaoDan ORDER BY Lv");
    ASSERT_EQ(rows.size(), 368);
    for (int lv = 1; lv <= 368; ++lv) {
        // Levels 1 to 49 come from the documented array at index lv-1; every level from 50 on
        // expects 4000000000.
        const long long exp = lv < 50 ? kDocumentedYaoDanExp[lv - 1] : 4000000000LL;
        EXPECT_EQ(rows[lv - 1], QStringLiteral("%1|%2|0").arg(lv).arg(exp)) << lv;
    }
}

TEST_F(DocumentedSchemaTest, DragonDefaultRows)
{
    const QStringList rows =
        Query("SELECT Lv, CAST(Exp AS INTEGER), HP, DC, DC2, MC, MC2, AC, AC2, Mac, Mac2, HitNicety, MagNicety, "
              "Agility, AntiMagic, Felement FROM Dragon ORDER BY Lv");
    ASSERT_EQ(rows.size(), 100);
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(rows[i - 1], QStringLiteral("%1|%2|%3|10|20|20|30|40|50|40|50|50|100|50|50|%4")
                                   .arg(i)
                                   .arg((i + 1) * 10000)
                                   .arg(220 * i + 9830)
                                   .arg(5 * i + 95))
            << i;
}

TEST_F(DocumentedSchemaTest, ImmortalMentalArtDefaultRows)
{
    // Band edges of the documented rules, written as tables of their own.
    struct Band {
        // a and b are the SacredThump and SacredExempt values for levels from to to, inclusive.
        int from, to, a, b;
    };
    // The bands cover 1 to 100 with no gap, or the ASSERT_NE below fails. Level 94 has a band of
    // its own because its exempt value rises to 390 while its thump stays at 720.
    const Band thumpExempt[] = {{1, 4, 0, 0},       {5, 9, 60, 30},      {10, 14, 120, 60},  {15, 19, 140, 70},
                                {20, 24, 160, 80},  {25, 29, 185, 92},   {30, 34, 210, 105}, {35, 39, 240, 120},
                                {40, 44, 270, 135}, {45, 49, 300, 150},  {50, 54, 340, 170}, {55, 59, 380, 190},
                                {60, 64, 420, 210}, {65, 69, 460, 230},  {70, 74, 510, 255}, {75, 79, 560, 280},
                                {80, 84, 610, 305}, {85, 89, 660, 330},  {90, 93, 720, 360}, {94, 94, 720, 390},
                                {95, 99, 780, 390}, {100, 100, 840, 420}};
    // Indexed by i / 10: levels 1 to 9 give 0, 10 to 19 give 100, and level 100 gives 21900.
    const int sacredDamage[] = {0, 100, 400, 1000, 2000, 3500, 5600, 8400, 12000, 16500, 21900};
    auto expOf = [](int i) {
        // For example, level 9 gives 2300, level 10 gives 2650, level 99 gives 45800, and level
        // 100 is fixed at 68700.
        return i <= 9 ? 700 + 200 * (i - 1) : i <= 19 ? 2650 + 350 * (i - 10) : i <= 99 ? 6300 + 500 * (i - 20) : 68700;
    };
    // For example, level 19 gives 117000 and level 20 gives 120000.
    auto efOf = [](int i) { return i <= 9 ? 0 : i <= 19 ? 90000 + 3000 * (i - 10) : 120000 + 6000 * (i - 20); };
    for (const char* table : {"xMentalWarr", "xMentalWizard", "xMentalTaos"}) {
        const QStringList rows = Query(QStringLiteral("SELECT Idx, Exp, EF, DC, DC2, AC, AC2, MAC, MAC2, SacredDamage, "
                                                      "SacredThump, SacredExempt FROM %1 ORDER BY Idx")
                                           .arg(QLatin1String(table)));
        ASSERT_EQ(rows.size(), 100) << table;
        for (int i = 1; i <= 100; ++i) {
            const int v = kDocumentedXMentalStat[i - 1];
            // DC follows the documented stat except at rows 20 and 88; DC2 through MAC2 always
            // equal the documented stat v.
            const int dc = i == 20 ? 336 : i == 88 ? 2375 : v;
            const Band* band = nullptr;
            // The bands do not overlap, so at most one band matches each level.
            for (const Band& b : thumpExempt)
                if (i >= b.from && i <= b.to)
                    band = &b;
            ASSERT_NE(band, nullptr);
            EXPECT_EQ(rows[i - 1], QStringLiteral("%1|%2|%3|%4|%5|%5|%5|%5|%5|%6|%7|%8")
                                       .arg(i)
                                       .arg(expOf(i))
                                       .arg(efOf(i))
                                       .arg(dc)
                                       .arg(v)
                                       .arg(sacredDamage[i / 10])
                                       .arg(band->a)
                                       .arg(band->b))
                << table << " row " << i;
        }
    }
}
