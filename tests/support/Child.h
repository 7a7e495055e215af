#pragma once
// A window's control found by its objectName, as a test reaches it; a missing one fails the
// test instead of crashing it later.
#include <QObject>
#include <QString>
#include <gtest/gtest.h>

template <class T> T* Child(const QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        ADD_FAILURE() << "no control named " << name;
    return child;
}
