/*
 * Looks up the recorder's C functions at run time and turns its Shift-JIS phrases into QStrings
 * that tests can compare.
 */
#pragma once
// What the speech library beside the test executable (the recorder FakeAquesTalk.cpp) was
// given.

#include <dlfcn.h>

#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/ShiftJis.h"

struct SpeechLog {
    // Must stay the first member, since the pointers below are initialised from it in declaration
    // order. dlopen gives a library already loaded from this path again, sharing its recordings.
    void* lib =
        dlopen((QCoreApplication::applicationDirPath() + "/libAquesTalkDa.so").toUtf8(), RTLD_NOW);
    int (*count)() = reinterpret_cast<int (*)()>(dlsym(lib, "FakeAquesTalk_Count"));
    const char* (*text)(int) = reinterpret_cast<const char* (*)(int)>(dlsym(lib,
                                                                            "FakeAquesTalk_Text"));
    int32_t (*speed)(int) = reinterpret_cast<int32_t (*)(int)>(dlsym(lib, "FakeAquesTalk_Speed"));
    void (*clear)() = reinterpret_cast<void (*)()>(dlsym(lib, "FakeAquesTalk_Clear"));

    // Returns copies, which outlive a later clear().
    std::vector<QString> Texts() const {
        std::vector<QString> out;
        for (int i = 0; i < count(); ++i)
            out.push_back(QString::fromStdString(SjisToUtf8(text(i))));
        return out;
    }
};
