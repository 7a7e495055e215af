/*
 * Tests that TGList keeps insertion order, throws std::out_of_range for bad indexes, and that Lock
 * and UnLock let two threads add without losing items.
 */
#include "common/TGList.h"

#include <gtest/gtest.h>
#include <thread>

TEST(TGList, KeepsOrderAndChecksIndexes)
{
    TGList list;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&c), 1);
    list.Insert(1, &b);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(1), &b);
    list.Delete(0);
    EXPECT_EQ(list.Get(0), &b);
    EXPECT_THROW((void)list.Get(5), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
}

TEST(TGList, LockSerialisesWriters)
{
    TGList list;
    int item = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            list.Lock();
            list.Add(&item);
            list.UnLock();
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    // Two threads adding 2000 times each must leave exactly 4000 entries; any lost add would show
    // as fewer.
    EXPECT_EQ(list.Count(), 4000);
}
