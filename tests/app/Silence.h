#pragma once
// A window made for a test, without sound: no time signals played, no sound server reached.

#include <QDir>
#include <QTemporaryDir>
#include <cstdint>

#include "platform/sound/PlaySound.h"

// Sounds go nowhere.
struct SilentPlayer : TSoundPlayer {
    bool PlaySound(const char*, uint32_t) override { return true; }
};

// No sound server for the window's mixer: it finds no devices.
inline void WithoutSoundServer(const QTemporaryDir& dir) {
    qputenv("PULSE_SERVER", QDir(dir.path()).filePath("no-server").prepend("unix:").toUtf8());
}
