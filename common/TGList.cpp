/*
 * Bounds-checked wrappers over the list of item pointers: Add returns the new item's index, Insert
 * also accepts Count as an end position, and each out-of-range index throws std::out_of_range.
 */
#include "common/TGList.h"

#include <stdexcept>

int TGList::Add(void* item)
{
    m_items.append(item);
    return Count() - 1;
}

void TGList::Insert(int index, void* item)
{
    if (index < 0 || index > Count())
        throw std::out_of_range("List index out of bounds");
    m_items.insert(index, item);
}

void TGList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds");
    m_items.removeAt(index);
}

void* TGList::Get(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds");
    return m_items.at(index);
}
