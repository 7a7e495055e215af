/*
 * Checks that LogBook stamps each line with its clock's time, appends it to the day's
 * helmhouse-yyyyMMdd.log and returns it, even when nothing can be written. It also checks that a
 * book given a directory descriptor keeps writing into the tree it was opened on after that tree
 * is renamed.
 */
#include "helmhouse/supervision/LogBook.h"
#include "platform/DirectoryHandle.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(LogBook, OneFilePerDayAndNoStopWithoutAFile)
{
    QTemporaryDir dir;
    // One second before midnight: Advance(1000) below reaches 0:00:00 of the 16th, so the two
    // lines go to two files.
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
    // The path runs through the regular file written above, so its Logs directory cannot be made.
    LogBook broken(clock, dir.filePath("file/Logs"));
    EXPECT_EQ(broken.Add("still shown"), "[2026/12/16 0:00:00] still shown");
}

TEST(LogBook, GivenTheTreesHandleItWritesIntoThatTreeWhateverItsPathNamesLater)
{
    QTemporaryDir top;
    const QString tree = top.filePath("T"), old = top.filePath("T.old");
    ASSERT_TRUE(QDir().mkpath(tree));
    const DirectoryHandle handle(tree);
    ASSERT_TRUE(handle.IsOpen()) << handle.Error().toStdString();
    ManualClock clock(0, QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)));
    // The relative "Logs" is taken against the descriptor, not a path, so the rename below leaves
    // the book in T.old.
    LogBook book(clock, "Logs", handle.Fd());
    book.Add("before");
    // mv T T.old, another tree at its path; a new day opens a new file.
    ASSERT_TRUE(QDir().rename(tree, old));
    ASSERT_TRUE(QDir().mkpath(tree));
    book.Add("same day");
    clock.Advance(1000);
    book.Add("next day");
    EXPECT_EQ(ReadAll(old + "/Logs/helmhouse-20261215.log"),
              "[2026/12/15 23:59:59] before\n[2026/12/15 23:59:59] same day\n");
    EXPECT_EQ(ReadAll(old + "/Logs/helmhouse-20261216.log"), "[2026/12/16 0:00:00] next day\n");
    EXPECT_FALSE(QFileInfo::exists(tree + "/Logs"));
    EXPECT_EQ(handle.CurrentPath(), QDir(old).canonicalPath());
}
