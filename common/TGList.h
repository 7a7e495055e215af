#pragma once
// An ordered list of item pointers with its own lock. It does not lock by itself and it
// does not own its items: callers bracket shared access with Lock/UnLock and free the
// items before the list goes.
#include <QList>
#include <mutex>

class TGList final {
public:
    TGList() = default;
    TGList(const TGList&) = delete;
    TGList& operator=(const TGList&) = delete;

    void Lock() { m_criticalSection.lock(); }
    void UnLock() { m_criticalSection.unlock(); }

    int Add(void* item);
    void Insert(int index, void* item);
    void Delete(int index);
    [[nodiscard]] void* Get(int index) const;
    [[nodiscard]] int Count() const { return static_cast<int>(m_items.size()); }
    void Clear() { m_items.clear(); }

private:
    QList<void*> m_items;
    std::recursive_mutex m_criticalSection; // a critical section may be re-entered by its owner
};
