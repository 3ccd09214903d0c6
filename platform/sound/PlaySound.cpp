#include "platform/sound/PlaySound.h"

#include <QByteArray>
#include <QResource>
#include <QString>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/SoundOut.h"

// Must stand outside any namespace; it also makes the linker keep the embedded sounds.
static void InitSoundResources() { Q_INIT_RESOURCE(zolvane_sounds); }

namespace {

uint32_t Le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

uint16_t Le16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}

std::atomic<TSoundPlayer*> chosen{nullptr};

bool IsResourceName(const QString& name) {
    if (name.isEmpty()) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    return true;
}

}  // namespace

std::optional<TWaveData> ParseWave(QByteArrayView file) {
    const char* p = file.data();
    const qsizetype size = file.size();
    if (size < 12 || QByteArrayView(p, 4) != "RIFF" || QByteArrayView(p + 8, 4) != "WAVE")
        return std::nullopt;
    std::optional<TWaveData> wave;
    bool haveFormat = false;
    TWaveData format;
    for (qsizetype at = 12; at + 8 <= size;) {
        const QByteArrayView id(p + at, 4);
        const qsizetype length = Le32(p + at + 4);
        const qsizetype body = at + 8;
        if (length > size - body) return std::nullopt;  // chunk runs past the end
        if (id == "fmt ") {
            if (length < 16) return std::nullopt;
            const uint16_t tag = Le16(p + body);
            format.channels = Le16(p + body + 2);
            format.rate = Le32(p + body + 4);
            const uint16_t blockAlign = Le16(p + body + 12);
            format.bitsPerSample = Le16(p + body + 14);
            if (tag != 1 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
                format.channels < 1 || format.channels > 2 || format.rate == 0 ||
                blockAlign != format.channels * format.bitsPerSample / 8)
                return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            const qsizetype frame = format.channels * format.bitsPerSample / 8;
            wave = format;
            wave->pcm = QByteArrayView(p + body, length - length % frame);
            return wave;
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

TSoundPlayer* SetSoundPlayer(TSoundPlayer* player) { return chosen.exchange(player); }

namespace {

// A sound asked for by a name, found and read once: the resources are the program's own,
// compiled in, so their samples stay where they lie while the program runs.
struct Found {
    std::string given;  // the name as the caller spelt it
    std::string name;   // the resource's
    QByteArray data;    // the resource's bytes (where they lie, unless stored compressed)
    TWaveData wave;     // its samples, in 'data'
    SoundOut::TSound* sound = nullptr;  // as the sound server's connection keeps it
};

// Only a few names are ever asked for (the time signals); past this many, a name is looked up
// at each call instead of being kept.
constexpr std::size_t kFoundKept = 16;

std::mutex foundLock;
std::vector<Found> found;

// The resource's name and samples, or nothing for a name that names no playable sound.
std::optional<Found> Find(const char* name) {
    static std::once_flag once;
    std::call_once(once, InitSoundResources);
    // Resource names are not case-sensitive; ours are stored in capitals.
    const QString resourceName = QString::fromUtf8(name).toUpper();
    if (!IsResourceName(resourceName)) return std::nullopt;
    const QResource resource(QStringLiteral(":/WAVE/") + resourceName);
    if (!resource.isValid()) return std::nullopt;
    Found sound{name, resourceName.toStdString(), resource.uncompressedData(), {}};
    const std::optional<TWaveData> wave = ParseWave(sound.data);
    if (!wave) return std::nullopt;
    sound.wave = *wave;
    return sound;
}

}  // namespace

bool PlaySoundA(const char* name, void* /*module*/, uint32_t flags) {
    if (TSoundPlayer* player = chosen.load()) return player->PlaySound(name, flags);

    SoundOut& out = SoundOut::Instance();
    if (!name) {
        out.Stop();
        return true;
    }
    // Only asynchronous play of our own resources is offered: nothing here may wait for sound.
    if ((flags & SND_RESOURCE) != SND_RESOURCE || !(flags & SND_ASYNC)) return false;

    SoundOut::TSound* kept = nullptr;
    {
        // Entries are only ever added, within the room reserved for them: one found stays put.
        std::lock_guard lock(foundLock);
        for (const Found& sound : found)
            if (sound.given == name) {
                kept = sound.sound;
                break;
            }
    }
    if (kept) return out.Play(kept);
    std::optional<Found> sound = Find(name);
    if (!sound) return false;
    // Found once: from now on a call is a look-up here and the play of what the connection
    // keeps, the samples neither looked at nor compared again.
    sound->sound = out.Keep(sound->name, sound->wave);
    if (!sound->sound) return false;
    SoundOut::TSound* played = sound->sound;
    {
        std::lock_guard lock(foundLock);
        found.reserve(kFoundKept);
        if (found.size() < kFoundKept) found.push_back(std::move(*sound));
    }
    return out.Play(played);
}
