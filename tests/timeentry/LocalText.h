#pragma once
// The cases are written with ':' and '/'; the controls and readers use the user's locale
// separators.

#include <QString>

#include "timeentry/DateTimeText.h"

inline QString Loc(const char* text) {
    QString s = QString::fromUtf8(text);
    s.replace(u':', TimeSeparator());
    s.replace(u'/', DateSeparator());
    return s;
}
