#pragma once
// PlaySoundA: plays a WAVE resource of the program, by name, through the sound server.
// The sounds are embedded with Qt's resource system under ":/WAVE/<NAME>".
//
// The sounds go out on the program's one connection to the sound server (shared with the
// mixer), connected on the first call and again by itself after the server has been lost:
// each is kept in the server's sample cache while the program runs and played from there. The
// caller never waits for sound: a call hands the request to the sound server's thread and
// returns.

#include <QByteArrayView>
#include <cstdint>
#include <optional>

inline constexpr uint32_t SND_ASYNC = 0x1;
inline constexpr uint32_t SND_RESOURCE = 0x40004;

// With SND_RESOURCE | SND_ASYNC, starts the named WAVE resource ('module' is unused: the
// program's own resources are meant) and returns true once it has been handed on; a new sound
// replaces one still playing. A null name stops what is playing. Returns false, and plays
// nothing, for an unknown name, a malformed WAVE, other flags, or when no sound server can be
// reached right now. Never throws; never blocks on the sound server.
bool PlaySoundA(const char* name, void* module, uint32_t flags);

// What PlaySoundA hands its calls to when one is put in place (tests of the window listen
// here): it gets the name and flags as given and its result is PlaySoundA's.
class TSoundPlayer {
public:
    virtual ~TSoundPlayer() = default;
    virtual bool PlaySound(const char* name, uint32_t flags) = 0;
};

// Puts 'player' in place (null: the sound server) and returns the one it replaces (null for
// the sound server). Not owned.
TSoundPlayer* SetSoundPlayer(TSoundPlayer* player);

// The PCM data of a RIFF WAVE file: 8-bit unsigned or 16-bit signed little-endian samples,
// one or two channels. 'pcm' points into the data given to ParseWave.
struct TWaveData {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bitsPerSample = 0;
    QByteArrayView pcm;
};

// Reads a RIFF WAVE file held in memory. Returns nothing when the data is not a PCM WAVE file
// of a kind the sound server can play as it stands.
std::optional<TWaveData> ParseWave(QByteArrayView file);
