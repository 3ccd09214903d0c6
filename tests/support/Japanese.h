#pragma once
// Whether a text a user is shown is Japanese: it holds kana or kanji.

#include <QString>

inline bool HasJapanese(const QString& text) {
    for (QChar c : text)
        if ((c >= u'\u3040' && c <= u'\u30FF') || (c >= u'\u4E00' && c <= u'\u9FFF')) return true;
    return false;
}
