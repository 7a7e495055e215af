// The game's data knowledge against the texts it comes from: the tab table, the level-table
// names, the flag columns bit by bit, the transform captions and the tables' keys.
#include "ledgerhand/database/Schema.h"
#include "ledgerhand/gamedata/FlagColumns.h"
#include "ledgerhand/gamedata/TableKeys.h"
#include "ledgerhand/gamedata/Tabs.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "platform/CodePage.h"
#include "tests/support/Utf8.h"

#include <gtest/gtest.h>

#include <set>

// Checks each tab both ways: index to tab and back, tab to caption and table, and table name back
// to tab. The reverse lookup is skipped for the row whose table name is empty.
TEST(GameData, TabsShowTheirTables)
{
    struct Case {
        int index;
        const char* caption;
        const char* table;
    } cases[] = {
        {0, "物品", "StdItems"},      {1, "怪物", "Monster"},   {2, "技能", "Magic"},         {3, "心魔", "Evil"},
        {4, "虎王", "Tiger"},         {5, "龙王", "Dragon"},    {6, "道士宝宝", "TaoistPet"}, {7, "人物等级属性", ""},
        {8, "妖丹", "Goblin_YaoDan"}, {9, "套装属性", "Suite"},
    };
    // The count check makes the case table complete, so a tab added without a case fails here
    // instead of going unchecked.
    ASSERT_EQ(EditorTabs().size(), std::size(cases));
    for (const Case& c : cases) {
        const EditorTab tab = TabAt(c.index);
        EXPECT_EQ(TabIndex(tab), c.index);
        EXPECT_EQ(TabCaption(tab), U(c.caption)) << c.index;
        EXPECT_EQ(TabTable(tab), U(c.table)) << c.index;
        // `*c.table` is false only for the empty name, so tab 7, which has no single table, is
        // left out of the reverse lookup.
        if (*c.table) {
            ASSERT_TRUE(TabOfTable(U(c.table)).has_value()) << c.table;
            EXPECT_EQ(TabIndex(*TabOfTable(U(c.table))), c.index);
        }
    }
    // The level tables are the level tab's by their composed names, not as tabs of their own.
    EXPECT_FALSE(TabOfTable("Warr").has_value());
    EXPECT_FALSE(TabOfTable("Chronbook").has_value());
    // An empty name must not match tab 7, even though that tab's table is the empty string.
    EXPECT_FALSE(TabOfTable("").has_value());
    // The name and category filters of the tabs that have them.
    EXPECT_STREQ(TabInfoOf(EditorTab::Items).categoryColumn, "StdMode");
    EXPECT_STREQ(TabInfoOf(EditorTab::Monsters).categoryColumn, "Race");
    EXPECT_STREQ(TabInfoOf(EditorTab::Skills).nameColumn, "magname");
    EXPECT_STREQ(TabInfoOf(EditorTab::Skills).nameLikePrefix, "Magname");
    EXPECT_STREQ(TabInfoOf(EditorTab::Suite).nameColumn, "Describe");
    // An empty `nameColumn` marks a tab without a name filter.
    EXPECT_STREQ(TabInfoOf(EditorTab::Tiger).nameColumn, "");
}

// Runs every data type with every class and lets `ApplyClassRule` settle the class first. A set
// collects the 25 combinations into names, and the result must be exactly these 19 (5 plain, 5 fly
// and 3 each for pfly, Mental and xMental).
TEST(GameData, TheLevelTabOpensExactlyTheLevelTables)
{
    // Every data type with every class, after the button rule.
    std::set<QString> opened;
    for (LevelDataType type :
         {LevelDataType::Plain, LevelDataType::Fly, LevelDataType::PFly, LevelDataType::XMental, LevelDataType::Mental})
        for (LevelClass chosen :
             {LevelClass::Warr, LevelClass::Wizard, LevelClass::Taos, LevelClass::Goblin, LevelClass::Spear}) {
            LevelClass cls = chosen;
            ApplyClassRule(type, cls);
            opened.insert(LevelTableName(type, cls));
        }
    const std::set<QString> expected{"Warr",       "Wizard",      "Taos",          "Goblin",     "Spear",
                                     "flyWarr",    "flyWizard",   "flyTaos",       "flyGoblin",  "flySpear",
                                     "pflyWarr",   "pflyWizard",  "pflyTaos",      "MentalWarr", "MentalWizard",
                                     "MentalTaos", "xMentalWarr", "xMentalWizard", "xMentalTaos"};
    // Equality rather than inclusion means a combination that opens an unexpected table fails as
    // surely as one that leaves a table out.
    EXPECT_EQ(opened, expected);
    // And each of them is a table the catalogue defines.
    std::set<QString> defined;
    // Every opened name must also be a table the catalogue defines, so the level tab never points
    // at a table the schema lacks.
    for (const KnownTable& known : DefinedTables())
        defined.insert(known.name);
    for (const QString& name : opened)
        EXPECT_TRUE(defined.count(name)) << name.toStdString();
}

// Each case picks one named bit of a flag column and checks both the number of named bits and that
// bit's caption. Then come the lookups that must fail and the line-to-column mapping of the item
// flag list.
TEST(GameData, FlagColumnsNameTheirBits)
{
    struct Case {
        const char* table;
        const char* column;
        int bits; // named bits
        int bit;
        const char* caption;
    } cases[] = {
        {"StdItems", "Reserved", 13, 0, "死亡身上必掉"},
        {"StdItems", "Reserved", 13, 3, "上线消失"},
        {"StdItems", "SPCode", 29, 1, "禁止交易"},
        {"StdItems", "SPCode", 29, 28, "禁止融合元神学习"},
        {"Monster", "SPCode", 17, 16, "禁止宝宝攻击"},
        {"Magic", "SPCode", 14, 13, "上线自动冷却"},
        {"Suite", "Special", 17, 0, "麻痹"},
        {"Suite", "Special", 17, 16, "防魔道麻痹"},
        {"stditems", "spcode", 29, 6, "禁止升级"}, // names compare as SQLite compares them
    };
    for (const Case& c : cases) {
        const FlagColumn* column = FindFlagColumn(c.table, c.column);
        ASSERT_NE(column, nullptr) << c.table << "." << c.column;
        const std::map<int, QString> captions = FlagCaptions(*column);
        EXPECT_EQ(int(captions.size()), c.bits) << c.table << "." << c.column;
        // `std::map::at` throws for a bit without a caption, so a wrong bit fails the test
        // outright rather than comparing against an empty string.
        EXPECT_EQ(captions.at(c.bit), U(c.caption));
    }
    // Lookups that must find nothing: Race of Monster, Special on StdItems (here only Suite's flag
    // column) and SPCode on Tiger.
    EXPECT_EQ(FindFlagColumn("Monster", "Race"), nullptr);
    EXPECT_EQ(FindFlagColumn("StdItems", "Special"), nullptr);
    EXPECT_EQ(FindFlagColumn("Tiger", "SPCode"), nullptr);
    EXPECT_EQ(FlagColumnsOf("StdItems").size(), 2u);
    EXPECT_TRUE(FlagColumnsOf("Dragon").empty());

    // The item list: lines 0 to 14 are Reserved, 15 to 45 SPCode.
    EXPECT_EQ(FlagColumnAt("StdItems", 14)->column, "Reserved");
    EXPECT_EQ(FlagColumnAt("StdItems", 15)->column, "SPCode");
    EXPECT_EQ(FlagColumnAt("StdItems", 45)->column, "SPCode");
    // 46 is one past the last SPCode line, so the lookup runs off the list and gives nullptr.
    EXPECT_EQ(FlagColumnAt("StdItems", 46), nullptr);
    EXPECT_EQ(FlagColumnAt("Suite", 0)->column, "Special");
}

// `FlagChanges` compares an old and a new value and gives one line per named bit that differs,
// with that bit's old and new state.
TEST(GameData, FlagChangesAreToldBitByBit)
{
    const FlagColumn& reserved = *FindFlagColumn("StdItems", "Reserved");
    // 0 to 8 sets only bit 3, whose caption the case table above gives as 上线消失.
    EXPECT_EQ(FlagChanges(reserved, 0, 8), QStringList{U("上线消失: 否 → 是")});
    // 9 to 2 clears bits 0 and 3 and sets bit 1. The lines come out in bit order: 0, 1, 3.
    EXPECT_EQ(FlagChanges(reserved, 8 | 1, 2),
              (QStringList{U("死亡身上必掉: 是 → 否"), U("死亡包裹必掉: 否 → 是"), U("上线消失: 是 → 否")}));
    // A bit no line names is not told; an equal value tells nothing.
    const FlagColumn& monster = *FindFlagColumn("Monster", "SPCode");
    EXPECT_TRUE(FlagChanges(monster, 0, 1 << 20).isEmpty());
    EXPECT_TRUE(FlagChanges(monster, 5, 5).isEmpty());
}

// Checks the fixed caption lists, then `DescribeTransform` on a packed record, on empty input, and
// on records built with setters.
TEST(GameData, TransformCaptionsAndWords)
{
    // The order is the kind number, so kind 2 in the record below reads as the third caption.
    EXPECT_EQ(TransformKindCaptions(),
              (QStringList{U("无"), U("血量 >"), U("血量 <"), U("死亡后变身"), U("死亡后复活")}));
    EXPECT_EQ(EffectCaptions(), (QStringList{U("无"), U("麻痹"), U("冰冻"), U("沉默"), U("重力")}));
    // Kind 2, 30 %, "沃玛教主" (8 bytes of code page 936), 100 %, effect 1 at 50 % for 300 s.
    const QByteArray bytes = QByteArray::fromHex("021e006400") + QByteArray(1, 8) + ToAnsi(U("沃玛教主")) +
                             QByteArray(6, '\0') + QByteArray::fromHex("01322c01");
    // Guards the hand-built layout: a miscounted field shows up here as a size mismatch rather
    // than as a confusing text below.
    ASSERT_EQ(bytes.size(), TransformRecord::kSize);
    // The record goes in as Base64, the form `DescribeTransform` reads.
    EXPECT_EQ(DescribeTransform(bytes.toBase64()), U("血量 < 30 → 沃玛教主 (100)，附加效果: 麻痹 50%，300 秒"));
    EXPECT_EQ(DescribeTransform(QByteArray()), U("无"));
    TransformRecord revive;
    revive.SetKind(4);
    revive.SetAmount(60);
    revive.SetSecondAmount(3);
    // No name was set, so nothing stands between the arrow and the parenthesis, leaving two spaces
    // there.
    EXPECT_EQ(DescribeTransform(revive.ToBase64().toLatin1()), U("死亡后复活 60 →  (3)，附加效果: 无"));
    TransformRecord unnamed;
    unnamed.SetEffect(7);
    unnamed.SetEffectChance(1);
    unnamed.SetEffectTime(2);
    // Effect 7 lies past the five effect captions, so its number is printed as it stands. With
    // kind 0, the transform part shrinks to the bare caption.
    EXPECT_EQ(DescribeTransform(unnamed.ToBase64().toLatin1()), U("无，附加效果: 7 1%，2 秒"));
}

// `KeyColumns` gives each table's key columns in order, or an empty list for a table without a
// key. Names keep their catalogue case, so the plain and pfly level tables use `idx` where the
// Mental ones use `Idx`.
TEST(GameData, KeysAndTitlesOfTheTables)
{
    struct Case {
        const char* table;
        QStringList key;
    } cases[] = {
        {"StdItems", {"Idx"}},
        {"Suite", {"Idx"}},
        {"Monster", {"Name"}},
        {"Magic", {"MagID"}},
        {"TaoistPet", {"PetType", "Level"}},
        {"Goblin_YaoDan", {"Lv"}},
        {"Dragon", {"Lv"}},
        {"MentalWarr", {"Idx"}},
        {"xMentalTaos", {"Idx"}},
        {"Warr", {"idx"}},
        {"pflyTaos", {"idx"}},
        {"Tiger", {}},
        {"Evil", {}},
        {"Chronbook", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyColumns(c.table), c.key) << c.table;
    EXPECT_EQ(ColumnTitle("StdItems", "Idx"), U("序号"));
    EXPECT_EQ(ColumnTitle("StdItems", "Name"), U("名称"));
    EXPECT_EQ(ColumnTitle("StdItems", "SPCode"), U("物品规则"));
    EXPECT_EQ(ColumnTitle("Magic", "MagName"), U("技能名称"));
    EXPECT_EQ(ColumnTitle("TaoistPet", "Describe"), U("描述"));
    EXPECT_EQ(ColumnTitle("Suite", "MACBonus"), U("魔防加成"));
    // An unknown column gives a null QString instead of a caption.
    EXPECT_EQ(ColumnTitle("Monster", "NoSuchColumn"), QString());
    EXPECT_EQ(ColumnTitle("Tiger", "Exp"), QString()); // no columns of its own in the catalogue
}
