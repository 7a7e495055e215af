#include "platform/StandardErrorLines.h"

#include <QByteArray>
#include <QList>
#include <QScopeGuard>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

// Standard error is a pipe that is full and not read: posting never waits for it. What did
// not fit is dropped whole and counted in a line of its own at each gap; once the reader reads
// again every line comes, in order.
TEST(StandardErrorLines, AReaderThatStopsReadingHoldsNothingUpAndTheGapIsCounted)
{
    ::signal(SIGPIPE, SIG_IGN); // a failed assertion closes the pipe while a write may wait
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int savedError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ASSERT_EQ(::dup2(pipe[1], STDERR_FILENO), STDERR_FILENO);
    const auto restore = qScopeGuard([&] {
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    const int capacity = ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    // Full before the first line.
    ASSERT_EQ(::fcntl(pipe[1], F_SETFL, O_NONBLOCK), 0);
    const QByteArray filler(capacity, 'x');
    qsizetype filled = 0;
    while (::write(pipe[1], filler.constData(), 1) == 1)
        ++filled;
    ASSERT_EQ(::fcntl(pipe[1], F_SETFL, 0), 0);

    StandardErrorLines::SetLimit(1000);
    constexpr int kLines = 200;
    for (int i = 0; i < kLines; ++i)
        StandardErrorLines::Post(QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0') + ' ' +
                                 QByteArray(39, '.') + '\n'); // 50 bytes
    EXPECT_FALSE(StandardErrorLines::Drain(100));

    QByteArray read;
    for (;;) {
        pollfd ready{pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) == 1) {
            char buffer[4096];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            read.append(buffer, n);
        } else if (StandardErrorLines::Drain(0)) {
            break;
        }
    }
    ASSERT_EQ(read.left(filled), QByteArray(filled, 'x'));
    const QList<QByteArray> lines = read.mid(filled).split('\n');
    ASSERT_EQ(lines.last(), QByteArray()); // ends with a whole line
    int next = 0, dropped = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("helmhouse: ")) {
            const qsizetype space = line.indexOf(' ', 11);
            const int gap = line.mid(11, space - 11).toInt();
            EXPECT_GT(gap, 0);
            dropped += gap;
            EXPECT_EQ(line.mid(space),
                      " log lines were not written to standard error (its reader did not keep up); the log file "
                      "has them");
            next += gap;
            continue;
        }
        ASSERT_EQ(line,
                  QByteArray("line ") + QByteArray::number(next).rightJustified(4, '0') + ' ' + QByteArray(39, '.'));
        ++next;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(next, kLines) << "every line is either written or counted";

    // The reader keeps up again: nothing more is dropped.
    StandardErrorLines::Post("after\n");
    EXPECT_TRUE(StandardErrorLines::Drain(10000));
    char buffer[16];
    EXPECT_EQ(::read(pipe[0], buffer, sizeof buffer), 6);
    EXPECT_EQ(QByteArray(buffer, 6), "after\n");
}
