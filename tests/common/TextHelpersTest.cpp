/*
 * Tables of inputs and expected results pin down the text helpers: field cutting from a 1-based
 * position, splitting a head off by a set of separators, integer parsing with a default, prefix
 * comparison ignoring case, digit and dotted-quad checks, path joining with a size limit, wrapping
 * tick differences and boolean text.
 */
#include "common/TextHelpers.h"

#include <gtest/gtest.h>
#include <limits>

TEST(CutField, WalksSeparatedFields)
{
    const QString text = QStringLiteral("a,b,,c");
    // Positions are 1-based: each call returns the text up to the next separator and moves pos
    // past it, so "a" taken from 1 leaves pos at 3.
    int pos = 1;
    EXPECT_EQ(CutField(text, ",", pos), "a");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(CutField(text, ",", pos), "b");
    EXPECT_EQ(CutField(text, ",", pos), "");
    EXPECT_EQ(CutField(text, ",", pos), "c");
    // After "c", which has no separator behind it, pos is 8 (length 6 + 2); a further call gives
    // an empty field and leaves pos there.
    const int after = pos;
    EXPECT_EQ(CutField(text, ",", pos), "");
    EXPECT_EQ(pos, after);
}

TEST(CutField, EdgeCases)
{
    struct Case {
        const char* text;
        const char* sep;
        // start and end are the 1-based positions before and after the call.
        int start;
        const char* field;
        int end;
    } cases[] = {
        {"abc", ".", 1, "abc", 5},    // no separator: rest, position length + 2
        {"", ".", 1, "", 1},          // empty text leaves the position
        {"a,", ",", 1, "a", 3},       // trailing separator yields one empty field after it
        {"a,", ",", 3, "", 3},        // ...which leaves the position where it is
        {"a::b", "::", 1, "a::b", 6}, // a longer separator never matches
        {"x.y", ".", 2, "", 3},       // field starting at a separator is empty
    };
    for (const Case& c : cases) {
        int pos = c.start;
        EXPECT_EQ(CutField(QString::fromUtf8(c.text), QString::fromUtf8(c.sep), pos), QString::fromUtf8(c.field))
            << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(SplitHead, Table)
{
    struct Case {
        const char* text;
        const char* head;
        const char* rest;
    } cases[] = {
        {",,a,b", "a", "b"}, {"a,,b", "a", ",b"}, {",,,", "", ""}, {"", "", ""}, {"abc", "abc", ""}, {"a b", "a b", ""},
    };
    for (const Case& c : cases) {
        // head starts as "junk" so each case shows SplitHead overwrites it, even with an empty
        // head. The table shows leading separators are skipped and only one separator after the
        // head is consumed: "a,,b" gives head "a" and rest ",b".
        QString head = QStringLiteral("junk");
        const QString rest = SplitHead(QString::fromUtf8(c.text), {u','}, head);
        EXPECT_EQ(head, QString::fromUtf8(c.head)) << c.text;
        EXPECT_EQ(rest, QString::fromUtf8(c.rest)) << c.text;
    }
    QString head;
    // With space and tab both separators, " \tx y" skips the two leading ones, takes "x" as head
    // and leaves "y".
    EXPECT_EQ(SplitHead(QStringLiteral(" \tx y"), {u' ', u'\t'}, head), "y");
    EXPECT_EQ(head, "x");
}

TEST(TextToInt64Def, Table)
{
    const qint64 minValue = std::numeric_limits<qint64>::min();
    // Leading blanks are skipped but trailing ones fail; "$", "0x" and "X" mean hex and may follow
    // a sign. Decimal outside qint64 falls back to the default 7, while sixteen hex F digits give
    // the bit pattern -1 and a seventeenth digit falls back too.
    struct Case {
        const char* text;
        qint64 expected;
    } cases[] = {
        {"", 7},
        {" 42", 42},
        {"42 ", 7},
        {"$FF", 255},
        {"0x1f", 31},
        {"X10", 16},
        {"-$10", -16},
        {"+5", 5},
        {"-", 7},
        {"$", 7},
        {"abc", 7},
        {"12a", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", 7},
        {"-9223372036854775808", minValue},
        {"-9223372036854775809", 7},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"$1FFFFFFFFFFFFFFFF", 7},
        {"4000000000", 4000000000LL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToInt64Def(QString::fromUtf8(c.text), 7), c.expected) << c.text;
}

TEST(SameHeadNoCase, Table)
{
    // Only the first n characters are compared, so "char(10)" matches "CHAR" at 4. Text shorter
    // than n fails, and so does an n of 0.
    EXPECT_FALSE(SameHeadNoCase("varchar(10)", "CHAR", 4));
    EXPECT_TRUE(SameHeadNoCase("char(10)", "CHAR", 4));
    EXPECT_TRUE(SameHeadNoCase("ChAr", "CHAR", 4));
    EXPECT_FALSE(SameHeadNoCase("CH", "CHAR", 4));
    EXPECT_FALSE(SameHeadNoCase("CHAR", "CHAR", 0));
    EXPECT_FALSE(SameHeadNoCase(QString::fromUtf8("é"), QString::fromUtf8("É"), 1)); // only a-z fold
}

TEST(IsSignedDigits, Table)
{
    // Only a leading minus is allowed, never a plus. At least one digit must follow, and length is
    // unbounded.
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},    {"-", false},   {"-0", true},   {"+1", false}, {"12", true},
        {"1 2", false}, {"1.2", false}, {"--1", false}, {"1-", false}, {"123456789012345678901234567890", true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSignedDigits(c.text), c.expected) << c.text;
}

TEST(IsDottedQuad, Table)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.", false}, {"a.b.c.d", false}, {"999.1.1.1", true}, {"-1.2.3.4", true},
                 {"1.2.3.4.5", true}, {"1.2.3", false},    {"1..2.3", false},  {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsDottedQuad(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(CombinePath, Table)
{
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/srv/S/", "Vaulthost/", "/srv/S/Vaulthost/"},
        {"/srv/S", "DB/", "/srv/S/DB/"},
        {"/srv/S/", "/abs/dir/", "/abs/dir/"},
        {"/srv/S/", "../T/", "/srv/T/"},
        {"/srv/S/", "./a/./b", "/srv/S/a/b"},
        {"/", "../..", "/"},
        {"/srv/S/", "", "/srv/S/"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CombinePath(c.dir, c.name), QByteArray(c.expected)) << c.dir << " + " << c.name;
    // An overlong result comes back empty: 251 + 1 + 20 = 272 bytes is refused, while 251 + 1 + 1
    // = 253 passes.
    EXPECT_EQ(CombinePath("/" + QByteArray(250, 'a'), QByteArray(20, 'b')), QByteArray());
    EXPECT_EQ(CombinePath("/" + QByteArray(250, 'a'), "b").size(), 253);
}

TEST(ElapsedTicksAndBoolToText, Table)
{
    // Differences wrap at 2^32: from 4294967291 to 5 is 4294967296 - 4294967291 + 5 = 10 ticks.
    EXPECT_EQ(ElapsedTicks(5, 4294967291u), 10u);
    EXPECT_EQ(ElapsedTicks(1000, 400), 600u);
    EXPECT_EQ(ElapsedTicks(7, 7), 0u);
    EXPECT_EQ(BoolToText(true), "TRUE");
    EXPECT_EQ(BoolToText(false), "FALSE");
}
