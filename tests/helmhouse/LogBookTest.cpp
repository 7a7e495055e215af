#include "helmhouse/supervision/LogBook.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

TEST(LogBook, OneFilePerDayAndNoStopWithoutAFile)
{
    QTemporaryDir dir;
    ManualClock clock(0, QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)));
    LogBook book(clock, dir.filePath("Logs"));
    EXPECT_EQ(book.Add(QString::fromUtf8("第一行")), QString::fromUtf8("[2026/12/15 23:59:59] 第一行"));
    clock.Advance(1000);
    EXPECT_EQ(book.Add("second"), "[2026/12/16 0:00:00] second"); // midnight keeps its time
    EXPECT_EQ(ReadAll(dir.filePath("Logs/helmhouse-20261215.log")),
              QString::fromUtf8("[2026/12/15 23:59:59] 第一行\n").toUtf8());
    EXPECT_EQ(ReadAll(dir.filePath("Logs/helmhouse-20261216.log")), "[2026/12/16 0:00:00] second\n");

    // A log directory that cannot exist: the line is still returned for the view.
    WriteAll(dir.filePath("file"), "x");
    LogBook broken(clock, dir.filePath("file/Logs"));
    EXPECT_EQ(broken.Add("still shown"), "[2026/12/16 0:00:00] still shown");
}
