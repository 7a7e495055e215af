/*
 * Tests the regional date-time format, year/month/day with unpadded month, day and hour, its
 * parsing, and the wrap of the manual tick counter.
 */
#include "platform/Clock.h"
#include "platform/Regional.h"

#include <gtest/gtest.h>

TEST(Regional, FormatsAndParses)
{
    const QDateTime t(QDate(2026, 3, 5), QTime(7, 4, 9));
    EXPECT_EQ(FormatDateTime(t), "2026/3/5 7:04:09");
    // At midnight FormatDateTime leaves the time out, while FormatDateTimeFull keeps it.
    EXPECT_EQ(FormatDateTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0))), "2026/12/15");
    EXPECT_EQ(FormatDateTimeFull(QDateTime(QDate(2026, 12, 15), QTime(0, 0))), "2026/12/15 0:00:00");
    EXPECT_EQ(ParseDateTime("2026/3/5 7:04:09"), t);
    EXPECT_EQ(ParseDateTime("2026/12/15"), QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
    // Seconds may be left out when parsing; a foreign date order or an hour of 25 gives an invalid
    // value.
    EXPECT_EQ(ParseDateTime("2026/12/15 23:59"), QDateTime(QDate(2026, 12, 15), QTime(23, 59)));
    EXPECT_FALSE(ParseDateTime("15.12.2026").isValid());
    EXPECT_FALSE(ParseDateTime("2026/12/15 25:00:00").isValid());
}

TEST(Clock, ManualClockWrapsLikeTheTickCounter)
{
    // 4294967291 is 2^32 - 5, so advancing by 10 wraps the 32-bit count to 5.
    ManualClock clock(4294967291u);
    clock.Advance(10);
    EXPECT_EQ(clock.GetTickCount(), 5u);
    EXPECT_EQ(clock.Now(), QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0, 10)));
    SystemClock system;
    const uint32_t a = system.GetTickCount();
    // Unsigned subtraction gives the elapsed ticks even if the counter wraps between the two
    // reads.
    EXPECT_LT(system.GetTickCount() - a, 1000u);
}
