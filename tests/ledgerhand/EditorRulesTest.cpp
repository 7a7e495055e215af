/*
 * Checks the editor's rules without a window: how typed names and category picks become filter
 * text and conditions, the category tables and column titles, the level table chosen from data
 * type and class, how flag lines pack into column values, the 24-byte transform record, and the
 * name-colour palette. Each test runs fixed inputs through these functions and compares the
 * results with worked values.
 */
#include "ledgerhand/editor/EditorRules.h"
#include "ledgerhand/gamedata/TransformRecord.h"
#include "platform/CodePage.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/Utf8.h"

#include <gtest/gtest.h>

TEST(EditorRules, NameAndCategoryFilters)
{
    using Op = FilterCondition::Op;
    // Exact gives Equal and keeps the typed spaces; otherwise Like wraps the text in % after
    // trimming it. A quote is doubled only in the shown text, never in the condition's value.
    struct Case {
        const char* column;
        const char* prefix;
        const char* typed;
        bool exact;
        const char* text;
        FilterCondition condition;
    } cases[] = {
        {"Name", "Name", "it's", true, "Name='it''s'", {"Name", Op::Equal, U("it's")}},
        {"Name", "Name", " it's ", false, "Name like '%it''s%'", {"Name", Op::Like, U("%it's%")}},
        {"Name", "Name", " 木剑 ", true, "Name=' 木剑 '", {"Name", Op::Equal, U(" 木剑 ")}}, // not trimmed
        {"magname", "Magname", "\t火球\n", false, "Magname like '%火球%'", {"magname", Op::Like, U("%火球%")}},
        {"Describe", "Describe", "a;b\\", false, "Describe like '%a;b\\%'", {"Describe", Op::Like, U("%a;b\\%")}},
    };
    for (const Case& c : cases) {
        // The condition uses column exactly as passed, while the text shows prefix, so magname and
        // Magname differ.
        const TabFilter f = NameFilter(U(c.column), U(c.prefix), U(c.typed), c.exact);
        EXPECT_EQ(f.text, U(c.text)) << c.typed;
        EXPECT_EQ(f.condition, c.condition) << c.typed;
        // The shown text reads back as the same condition, apart from the column's spelling.
        const std::optional<FilterCondition> parsed = ParseFilterText(f.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->value, c.condition.value);
    }
    const TabFilter items = CategoryFilter("StdMode", 5);
    EXPECT_EQ(items.text, "StdMode=5");
    EXPECT_EQ(items.condition, (FilterCondition{"StdMode", Op::Equal, QVariant(qint64(5))}));
    EXPECT_EQ(CategoryFilter("Race", 254).text, "Race=254");
}

TEST(EditorRules, CategoryTablesAndTitles)
{
    // There are 100 item categories and 96 races. The item combo adds a leading "nil" entry, so
    // table index 5 is combo index 6.
    ASSERT_EQ(ItemCategories().size(), 100u);
    ASSERT_EQ(MonsterRaces().size(), 96u);
    EXPECT_EQ(CategoryEntryText(ItemCategories()[5]), U("5-武器1"));
    EXPECT_EQ(CategoryEntryText(ItemCategories().back()), U("166-魔器相关物品"));
    EXPECT_EQ(CategoryEntryText(MonsterRaces().front()), U("11-无敌加瞬移攻击，主动攻击MOB和红人-卫士"));
    EXPECT_EQ(CategoryEntryText(MonsterRaces().back()), U("254-心魔类型怪"));
    // Tab 7 is checked under three data types: Mental with 17 titles, XMental with 12 and PFly
    // with 40. Every other tab is checked under Plain only.
    struct Case {
        int tab;
        LevelDataType type;
        int count;
        const char* first;
        const char* last;
    } cases[] = {
        {0, LevelDataType::Plain, 65, "序号", "物品规则"},   {1, LevelDataType::Plain, 50, "怪物名字", "太极经验"},
        {2, LevelDataType::Plain, 32, "技能Id", "备注"},     {3, LevelDataType::Plain, 20, "心魔Id", "技能"},
        {4, LevelDataType::Plain, 14, "经验", "魔法躲避"},   {5, LevelDataType::Plain, 16, "等级", "五行属性"},
        {6, LevelDataType::Plain, 27, "宠物类型", "描述"},   {7, LevelDataType::Mental, 17, "等级", "预览"},
        {7, LevelDataType::XMental, 12, "等级", "神圣免伤"}, {7, LevelDataType::PFly, 40, "等级", "经验倍数"},
        {8, LevelDataType::Plain, 14, "等级", "抗性"},       {9, LevelDataType::Plain, 66, "序号", "魔防加成"},
    };
    for (const Case& c : cases) {
        const QStringList titles = ColumnTitles(TabAt(c.tab), c.type); // the tab widget's index
        ASSERT_EQ(titles.size(), c.count) << c.tab;
        EXPECT_EQ(titles.first(), U(c.first));
        EXPECT_EQ(titles.last(), U(c.last));
    }
}

TEST(EditorRules, LevelTableNamesAndTheButtonRule)
{
    // ApplyClassRule may rewrite the class and returns whether Goblin and Spear stay enabled.
    // LevelTableName then uses the rewritten class, so Mental with Spear gives MentalWarr and PFly
    // with Goblin gives pflyWarr.
    struct Case {
        LevelDataType type;
        LevelClass cls;
        const char* table;
        bool goblinAndSpearEnabled;
    } cases[] = {
        {LevelDataType::Mental, LevelClass::Spear, "MentalWarr", false}, // 枪灵 + 天元心法属性 -> 战士
        {LevelDataType::Plain, LevelClass::Warr, "Warr", true},
        {LevelDataType::Fly, LevelClass::Goblin, "flyGoblin", true},
        {LevelDataType::PFly, LevelClass::Goblin, "pflyWarr", false},
        {LevelDataType::XMental, LevelClass::Taos, "xMentalTaos", false},
        {LevelDataType::Plain, LevelClass::Spear, "Spear", true},
    };
    for (const Case& c : cases) {
        // This is a copy, because the rule writes the class back and the case is const.
        LevelClass cls = c.cls;
        EXPECT_EQ(ApplyClassRule(c.type, cls), c.goblinAndSpearEnabled) << c.table;
        EXPECT_EQ(LevelTableName(c.type, cls), c.table);
    }
}

TEST(EditorRules, FlagValues)
{
    const auto& items = StdItemChecks();
    ASSERT_EQ(items.size(), 46u);
    EXPECT_EQ(U(items[17].Name), U("禁止交易"));
    std::vector<bool> marks(items.size(), true); // "全选"
    // 8191 is 2^13 − 1 and 536870911 is 2^29 − 1. The 15 lines of 0–14 give only 13 bits, and the
    // 31 lines of 15–45 give 29.
    EXPECT_EQ(FlagValue(items, marks, 0, 14), 8191);
    EXPECT_EQ(FlagValue(items, marks, 15, 45), 536870911);
    marks.flip(); // "反选" right after
    EXPECT_EQ(FlagValue(items, marks, 0, 14), 0);
    EXPECT_EQ(FlagValue(items, marks, 15, 45), 0);

    // A monster SPCode with bit 20: no line shows it, and the next store drops it.
    const auto& monster = MonsterChecks();
    std::vector<bool> m(monster.size(), false);
    LoadMarks(monster, m, 0, int(monster.size()) - 1, (1 << 20) | (1 << 16) | 1);
    EXPECT_TRUE(m[17]);
    EXPECT_TRUE(m[1]);
    EXPECT_EQ(FlagValue(monster, m, 0, int(monster.size()) - 1), (1 << 16) | 1);
    // Headers and placeholders keep their marks when loading and never count.
    std::vector<bool> h(items.size(), true);
    LoadMarks(items, h, 0, 14, 0);
    EXPECT_TRUE(h[0]);
    EXPECT_TRUE(h[14]);
    EXPECT_FALSE(h[1]);
    EXPECT_EQ(FlagValue(items, h, 0, 14), 0);
    EXPECT_EQ(SkillChecks().size(), 15u);
    EXPECT_EQ(SuiteChecks().size(), 18u);
}

TEST(EditorRules, TransformRecordBytes)
{
    TransformRecord r;
    r.SetKind(2);
    r.SetAmount(30);
    r.SetNextMonster(U("沃玛教主"));
    r.SetSecondAmount(100);
    r.SetEffect(1);
    r.SetEffectChance(50);
    r.SetEffectTime(300);
    const QByteArray bytes = r.Bytes();
    ASSERT_EQ(bytes.size(), 24);
    // The bytes are kind 02, amount 30 as 1e 00 (low byte first), second amount 64 (100), then 08,
    // which is the name's byte length in the code page.
    EXPECT_EQ(bytes.left(6).toHex(), "021e00640008");
    EXPECT_EQ(bytes.mid(6, 8), ToAnsi(U("沃玛教主")));
    EXPECT_EQ(bytes.mid(14, 6), QByteArray(6, '\0'));
    // These are the effect 01, the chance 0x32 = 50, and the time 300 as 2c 01.
    EXPECT_EQ(bytes.mid(20).toHex(), "01322c01");
    const QString base64 = r.ToBase64();
    EXPECT_EQ(base64.size(), 32);
    EXPECT_EQ(TransformRecord::FromStored(base64.toLatin1()).Bytes(), bytes);
    EXPECT_EQ(TransformRecord::FromStored(base64.toLatin1()).NextMonster(), U("沃玛教主"));

    // A name past 14 bytes is cut; a stored value of 24 bytes or fewer is empty; a longer
    // decoded value gives its first 24 bytes.
    r.SetNextMonster(U("一二三四五六七八"));
    // Eight characters need 16 bytes, and the length byte caps at 14, which keeps seven whole
    // characters.
    EXPECT_EQ(r.Bytes()[5], 14);
    EXPECT_EQ(r.NextMonster(), U("一二三四五六七"));
    EXPECT_EQ(TransformRecord::FromStored(QByteArray(24, 'A')).Bytes(), QByteArray(24, '\0'));
    // Thirty bytes of 0x07 encode to 40 characters, and only the first 24 decoded bytes are kept.
    const QByteArray longer = QByteArray(30, '\x07').toBase64();
    EXPECT_EQ(TransformRecord::FromStored(longer).Bytes(), QByteArray(24, '\x07'));
    // A kind above 4 lays out as an empty record.
    EXPECT_TRUE(LayoutForKind(5).zeroRecord);
    EXPECT_FALSE(LayoutForKind(4).showName);
    EXPECT_EQ(LayoutForKind(4).label14, U("秒后复活    复活次数:"));
    EXPECT_EQ(LayoutForKind(1).label15, U("变身后的血量为:                   %"));
    // The amount limit follows the kind: 100 for kind 1, and 65535 (the two-byte field's top) for
    // kind 3.
    EXPECT_EQ(LayoutForKind(1).amountMax, 100);
    EXPECT_EQ(LayoutForKind(3).amountMax, 65535);
}

TEST(EditorRules, Palette)
{
    // The preview maps 0 to white although palette entry 0 is black, so the preview is no plain
    // palette lookup at 0.
    EXPECT_EQ(NameColorPreview(0), qRgb(255, 255, 255));
    EXPECT_EQ(NameColorPreview(249), qRgb(255, 0, 0));
    EXPECT_EQ(PaletteColor(0), qRgb(0, 0, 0));
    EXPECT_EQ(PaletteColor(8), qRgb(85, 128, 151));
    EXPECT_EQ(PaletteColor(191), qRgb(202, 53, 44));
}
