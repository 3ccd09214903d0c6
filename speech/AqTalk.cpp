#include "speech/AqTalk.h"

#include <QFile>
#include <algorithm>

#include "platform/Exception.h"
#include "platform/ShiftJis.h"

namespace {

template <typename F>
F Proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

TAquesTalk::TAquesTalk(const QString& libraryName) {
    speed_ = 100;
    Load(libraryName);
}

TAquesTalk::~TAquesTalk() { Unload(); }

void TAquesTalk::Load(const QString& libraryName) {
    Unload();
    module_ = LoadLibraryA(QFile::encodeName(libraryName).constData());
    if (!module_) throw Exception(QStringLiteral("音声合成DLLが不正です"));
    playSync_ = Proc<PlaySyncFunc>(module_, "AquesTalkDa_PlaySync");
    create_ = Proc<CreateFunc>(module_, "AquesTalkDa_Create");
    release_ = Proc<ReleaseFunc>(module_, "AquesTalkDa_Release");
    play_ = Proc<PlayFunc>(module_, "AquesTalkDa_Play");
    stop_ = Proc<StopFunc>(module_, "AquesTalkDa_Stop");
    isPlay_ = Proc<IsPlayFunc>(module_, "AquesTalkDa_IsPlay");
    // A library without Create leaves no instance; Play then declines.
    instance_ = create_ ? create_() : 0;
}

void TAquesTalk::Unload() {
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
    speed_ = std::clamp(speed, int32_t(50), int32_t(300));
}
