// The task list reader: what it accepts is written back and read again unchanged.
#include "fuzz/FuzzSupport.h"
#include "helmhouse/tasks/TaskBook.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ScratchFile("TaskList.txt", data, size);
    if (path.isEmpty())
        return 0;
    // The clock is fixed at one moment, so both loads of the file run with the same time value.
    ManualClock clock(0, QDateTime(QDate(2025, 1, 1), QTime(12, 0)));
    TaskBook book(path, clock);
    book.LoadTaskList();
    const int count = book.Count();
    // The entries are copied before the save, because At after the second load returns the
    // reloaded entries.
    QList<ScheduledTask> first;
    for (int k = 0; k < count; ++k)
        first.append(book.At(k));
    book.SaveTaskList();
    book.LoadTaskList();
    // The save and reload must keep the count and, for each entry, its caption, time and batch
    // file; other fields are not compared.
    FUZZ_CHECK(book.Count() == count);
    for (int k = 0; k < count; ++k) {
        FUZZ_CHECK(book.At(k).TaskCaption == first[k].TaskCaption);
        FUZZ_CHECK(book.At(k).TaskDateTime == first[k].TaskDateTime);
        FUZZ_CHECK(book.At(k).TaskBatchFile == first[k].TaskBatchFile);
    }
    return 0;
}
