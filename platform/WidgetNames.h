#pragma once
// Controls carry the names of the forms as objectNames, so that tests and people find them.
#include <QString>

template <class W> W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
