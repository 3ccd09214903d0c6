/*
 * Binds a speech library at run time and speaks through it. Load takes the library, its functions
 * and one instance in that order; Unload gives back the instance, then the library, and clears
 * every pointer. A failed Load leaves all of them unset, so Play then returns false instead of
 * calling into nothing. The speed is kept apart from the library and survives a reload.
 */
#include "speech/AqTalk.h"

#include <QFile>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/ShiftJis.h"

TAquesTalk::TAquesTalk(const QString& libraryName) {
    speed_ = 100;
    // If this throws, the destructor does not run, so Load itself must leave nothing behind.
    Load(libraryName);
}

TAquesTalk::~TAquesTalk() { Unload(); }

void TAquesTalk::Load(const QString& libraryName) {
    Unload();
    const QByteArray name = QFile::encodeName(libraryName);
    const std::string file = LibraryFileToLoad(name.constData());
    // Says which file and why, in the loader's words without the file's name it starts with.
    const auto fail = [&file](std::vector<std::string> reasons) {
        QString message =
            QStringLiteral("音声合成DLLが不正です\n") + QFile::decodeName(file.c_str());
        for (std::string& reason : reasons) {
            // Cuts the file name, the colon and the space, hence size plus 2; a reason without
            // that prefix stays whole.
            if (reason.rfind(file + ": ", 0) == 0) reason.erase(0, file.size() + 2);
            message += '\n' + QString::fromUtf8(reason.c_str());
        }
        return Exception(message);
    };
    module_ = LoadLibraryA(name.constData());
    if (!module_) throw fail({LastLibraryError()});
    std::vector<std::string> missing;
    const auto proc = [&](const char* procName, bool needed) {
        void* address = GetProcAddress(module_, procName);
        // Failures are collected rather than thrown at once, so the message names every needed
        // function that is missing.
        if (!address && needed) missing.push_back(LastLibraryError());
        return address;
    };
    playSync_ = reinterpret_cast<PlaySyncFunc>(proc("AquesTalkDa_PlaySync", false));
    create_ = reinterpret_cast<CreateFunc>(proc("AquesTalkDa_Create", true));
    release_ = reinterpret_cast<ReleaseFunc>(proc("AquesTalkDa_Release", true));
    play_ = reinterpret_cast<PlayFunc>(proc("AquesTalkDa_Play", true));
    stop_ = reinterpret_cast<StopFunc>(proc("AquesTalkDa_Stop", false));
    isPlay_ = reinterpret_cast<IsPlayFunc>(proc("AquesTalkDa_IsPlay", false));
    // The three that are called must be there, and Create must give an instance; otherwise
    // the library goes again and the program runs without speech.
    if (!missing.empty()) {
        Unload();
        throw fail(missing);
    }
    instance_ = create_();
    if (instance_ == 0) {
        Unload();
        throw fail({"AquesTalkDa_Create が 0 を返しました (合成器を作れません)"});
    }
}

void TAquesTalk::Unload() {
    // The instance goes first, while the library that holds release_ is still loaded.
    if (instance_ != 0 && release_) release_(instance_);
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    instance_ = 0;
    playSync_ = nullptr;
    create_ = nullptr;
    release_ = nullptr;
    play_ = nullptr;
    stop_ = nullptr;
    isPlay_ = nullptr;
}

bool TAquesTalk::Play(const QString& text, int32_t a, int32_t b, int32_t c) {
    if (!play_ || instance_ == 0) return false;
    const std::string sjis = Utf8ToSjis(text.toStdString());
    return play_(instance_, sjis.c_str(), speed_, a, b, c) == 0;
}

void TAquesTalk::SetSpeed(int32_t speed) {
    if (speed == speed_) return;
    // 400 is stored as 300 and 10 as 50, without an error.
    speed_ = std::clamp(speed, int32_t(50), int32_t(300));
}
