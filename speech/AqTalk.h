#pragma once
// TAquesTalk: all speech of the program goes through here. It loads the speech library by
// name at run time, makes one synthesiser instance and hands it phonetic texts with a rate.

#include <QString>
#include <cstdint>

#include "platform/DynLib.h"

class TAquesTalk {
public:
    // Loads the library (see Load) and throws what Load throws.
    explicit TAquesTalk(const QString& libraryName);
    ~TAquesTalk();
    TAquesTalk(const TAquesTalk&) = delete;
    TAquesTalk& operator=(const TAquesTalk&) = delete;

    // Unloads, then loads the library and creates one synthesiser instance. A name without a
    // folder is looked for beside the program, then by the system's library search. When the
    // library cannot be loaded, lacks Create, Release or Play, or Create gives no instance,
    // nothing stays loaded and it throws Exception with "音声合成DLLが不正です", the file and
    // why on the lines below.
    void Load(const QString& libraryName);
    // Releases the instance and frees the library; safe to repeat.
    void Unload();

    // Queues the text (UTF-8 here, Shift_JIS to the library) at the current rate and returns
    // at once. True when the library accepted it; false also when no library is loaded.
    bool Play(const QString& text, int32_t a, int32_t b, int32_t c);

    int32_t Speed() const { return speed_; }
    // Kept within 50 to 300.
    void SetSpeed(int32_t speed);

private:
    using PlaySyncFunc = int32_t (*)(const char*, int32_t);
    using CreateFunc = uint32_t (*)();
    using ReleaseFunc = void (*)(uint32_t);
    using PlayFunc = int32_t (*)(uint32_t, const char*, int32_t, int32_t, int32_t, int32_t);
    using StopFunc = void (*)(uint32_t);
    using IsPlayFunc = int32_t (*)(uint32_t);

    HMODULE module_ = nullptr;
    uint32_t instance_ = 0;
    PlaySyncFunc playSync_ = nullptr;
    CreateFunc create_ = nullptr;
    ReleaseFunc release_ = nullptr;
    PlayFunc play_ = nullptr;
    StopFunc stop_ = nullptr;
    IsPlayFunc isPlay_ = nullptr;
    int32_t speed_ = 100;
};
