#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, RoundTripsAndReplacesMissingCharacters)
{
    struct Case {
        const char* utf8;
        QByteArray ansi;
    } cases[] = {
        {"中文", QByteArray::fromHex("d6d0cec4")},
        {"abc", "abc"},
        {"", ""},
        {"¥", "?"},     // not in the code page: one '?'
        {"a😀b", "a?b"}, // one '?' per character, even outside the BMP
        {"游戏控制器", QByteArray::fromHex("d3cecfb7bfd8d6c6c6f7")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToAnsi(QString::fromUtf8(c.utf8)), c.ansi) << c.utf8;
    }
    EXPECT_EQ(FromAnsi(QByteArray::fromHex("d6d0cec4")), QString::fromUtf8("中文"));
    EXPECT_EQ(FromAnsi("plain"), "plain");
}
