// The embedded time-signal sounds, the WAVE reader, and PlaySoundA's refusals and hook.
#include <gtest/gtest.h>

#include <QResource>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound/PlaySound.h"

// Outside any namespace, as Q_INIT_RESOURCE needs.
static QByteArray SoundFile(const char* name) {
    // Registers the compiled-in resource collection, which the linker may leave out when it comes
    // from a static library; the lookup below would then find nothing.
    Q_INIT_RESOURCE(zolvane_sounds);
    // An unknown name gives an invalid resource and so an empty array, which the caller has to
    // check before it indexes the bytes. Asking for uncompressed data gives the plain file whether
    // or not the resource compiler packed it.
    return QResource(QStringLiteral(":/WAVE/") + QLatin1String(name)).uncompressedData();
}

namespace {

constexpr uint32_t kResourceAsync = SND_RESOURCE | SND_ASYNC;
constexpr int kRate = 11025;

// Bytes of a literal, NULs included.
template <size_t N>
QByteArray B(const char (&s)[N]) {
    // The array size N counts the literal's closing NUL, so N - 1 drops it. Passing the length
    // keeps inner zeros: "\x80\xff\x00" gives three bytes, where a plain conversion would stop
    // after two.
    return QByteArray(s, N - 1);
}

uint32_t Le32(const QByteArray& b, int at) {
    // The casts to uint8_t stop bytes from 0x80 up from being sign-extended where char is signed.
    // The top byte is widened to uint32_t first, since shifting it by 24 as an int could reach the
    // sign bit. The caller makes sure that at + 3 is inside the array.
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t Le16(const QByteArray& b, int at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }

// Largest distance from silence (128) in samples [from, to).
int Peak(QByteArrayView pcm, int from, int to) {
    // Both ends are clamped to the data, and an empty range gives 0. Byte 0 lies 128 from silence
    // and byte 255 lies 127, so a full-scale tone peaks at 127 or 128.
    int peak = 0;
    for (int i = std::max(from, 0); i < std::min<int>(to, pcm.size()); ++i)
        peak = std::max(peak, std::abs(int(uint8_t(pcm[i])) - 128));
    return peak;
}

struct SoundCase {
    const char* name;
    // With 8-bit mono this is also the size of the sound data in bytes.
    int samples;
    double frequency;
    bool fades;
};
// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// SoundCase; without it a failure would show the struct as raw bytes.
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class TimeSignalSound : public testing::TestWithParam<SoundCase> {};

TEST_P(TimeSignalSound, HasTheFormatLengthToneAndEnvelope) {
    const SoundCase& c = GetParam();
    const QByteArray file = SoundFile(c.name);
    ASSERT_FALSE(file.isEmpty()) << c.name;

    // The header as written: PCM, mono, 11025 Hz, 11025 bytes/s, block 1, 8 bits.
    ASSERT_GE(file.size(), 44);
    EXPECT_EQ(file.left(4), "RIFF");
    // The RIFF size leaves out the four-byte id and the size field itself, hence 8 less than the
    // file.
    EXPECT_EQ(Le32(file, 4), uint32_t(file.size() - 8));
    EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le16(file, 20), 1);
    EXPECT_EQ(Le16(file, 22), 1);
    EXPECT_EQ(Le32(file, 24), uint32_t(kRate));
    EXPECT_EQ(Le32(file, 28), uint32_t(kRate));
    EXPECT_EQ(Le16(file, 32), 1);
    EXPECT_EQ(Le16(file, 34), 8);

    const std::optional<TWaveData> wave = ParseWave(file);
    ASSERT_TRUE(wave);
    const QByteArrayView pcm = wave->pcm;
    ASSERT_EQ(pcm.size(), c.samples);
    EXPECT_EQ(uint8_t(pcm[0]), 128) << "phase zero on the first sample";
    EXPECT_GT(uint8_t(pcm[1]), 128) << "rising from phase zero";

    // Full 8-bit swing while at full amplitude.
    const int hold = int(0.5 * kRate);
    const int full = std::min(hold, c.samples);
    std::vector<int> samples(pcm.begin(), pcm.begin() + full);
    // Copying from char may have made bytes from 0x80 up negative; the cast brings them back to
    // 0..255, as 0xff goes to -1 and then to 255.
    for (int& v : samples) v = uint8_t(v);
    EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 255);

    // The tone: rising crossings of the midline over the full-amplitude part.
    std::vector<int> rising;
    for (int i = 1; i < full; ++i)
        if (samples[i - 1] < 128 && samples[i] >= 128) rising.push_back(i);
    ASSERT_GE(rising.size(), 10u);
    // n crossings enclose n - 1 periods. Averaging over the whole span keeps the rounding to whole
    // samples small: a 440 Hz period is about 25.06 samples, which a single pair of crossings
    // could only show as 25 or 26.
    const double period = double(rising.back() - rising.front()) / (rising.size() - 1);
    EXPECT_NEAR(kRate / period, c.frequency, c.frequency * 0.01);

    // One period rounded up, 13 samples at 880 Hz and 26 at 440 Hz, so that a window this long
    // takes in a crest or trough.
    const int cycle = int(kRate / c.frequency) + 1;
    if (c.fades) {
        EXPECT_GE(Peak(pcm, hold - cycle, hold), 126) << "full amplitude to about 0.51 s";
        // Halfway between the fade's start and the last sample: for 10959 samples, (5622 + 10959)
        // / 2 = 8290. Half of the full swing of 128 is the 64 expected there.
        const int middle = (int(0.51 * kRate) + c.samples) / 2;
        EXPECT_NEAR(Peak(pcm, middle - cycle / 2, middle + cycle / 2), 64, 6)
            << "a linear fade is at half amplitude half-way";
        EXPECT_LE(Peak(pcm, c.samples - cycle, c.samples), 2) << "silent at the end";
    } else {
        EXPECT_GE(Peak(pcm, c.samples - 2 * cycle, c.samples), 126) << "no fade";
    }
}

// The last argument names each test after its sound instead of its index; this works because the
// names hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, TimeSignalSound,
                         testing::Values(SoundCase{"NHK_0_880", 10959, 880.0, true},
                                         SoundCase{"NHK_30_440", 8467, 440.0, true},
                                         SoundCase{"NHK_3_440", 1103, 440.0, false},
                                         SoundCase{"NHK_S_880", 1102, 880.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A WAVE file from its chunks.
QByteArray Riff(const QByteArray& chunks) {
    QByteArray out = "RIFF";
    // The 4 counts the "WAVE" tag, which follows the size field and belongs to the RIFF body.
    const uint32_t size = uint32_t(4 + chunks.size());
    for (int i = 0; i < 4; ++i) out += char(size >> (8 * i));
    return out + "WAVE" + chunks;
}

// A 'declared' size of 0 or more is written in place of the real one while the body stays as it
// is, which lets a test build a header that lies. It is 64 bits wide so that 0xfffffffe stays
// distinct from the default -1.
QByteArray Chunk(const char* id, const QByteArray& body, int64_t declared = -1) {
    QByteArray out = id;
    const uint32_t size = declared < 0 ? uint32_t(body.size()) : uint32_t(declared);
    for (int i = 0; i < 4; ++i) out += char(size >> (8 * i));
    out += body;
    // RIFF chunks start at even offsets. The pad byte is not counted in the size: "abc" declares 3
    // and takes up 4.
    if (body.size() & 1) out += '\0';
    return out;
}

QByteArray Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
    // One frame in bytes, so 2 channels of 16 bits give 4. Passing blockAlign overrides it, and
    // the byte rate below follows the override.
    const uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    QByteArray b;
    auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += char(v >> (8 * i));
    };
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * align, 4);
    put(align, 2);
    put(bits, 2);
    return Chunk("fmt ", b);
}

// The odd "LIST" chunk makes the reader step over its pad byte, or it would look for the next id
// one byte off. In the stereo case a frame is 4 bytes, so 10 bytes of data keep 8. Empty data is a
// valid wave with no samples, not a refusal.
TEST(ParseWave, ReadsPcmPastOtherChunksAndPadding) {
    struct Case {
        const char* what;
        QByteArray file;
        uint16_t channels, bits;
        uint32_t rate;
        QByteArray pcm;
    } cases[] = {
        {"8-bit mono", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", B("\x80\xff\x00"))), 1, 8, 11025,
         B("\x80\xff\x00")},
        {"a padded odd chunk before the data",
         Riff(Fmt(1, 1, 8000, 8) + Chunk("LIST", "abc") + Chunk("data", "xy")), 1, 8, 8000, "xy"},
        {"16-bit stereo drops a partial frame",
         Riff(Fmt(1, 2, 44100, 16) + Chunk("data", "12345678ab")), 2, 16, 44100, "12345678"},
        {"empty data", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", "")), 1, 8, 11025, ""},
    };
    for (const Case& c : cases) {
        const std::optional<TWaveData> wave = ParseWave(c.file);
        ASSERT_TRUE(wave) << c.what;
        EXPECT_EQ(wave->channels, c.channels) << c.what;
        EXPECT_EQ(wave->bitsPerSample, c.bits) << c.what;
        EXPECT_EQ(wave->rate, c.rate) << c.what;
        EXPECT_EQ(wave->pcm, c.pcm) << c.what;
    }
}

// Wrong block alignment means 16-bit mono declaring 1 byte a frame instead of 2. The size near 4
// GiB catches a bounds check done in 32 bits, where 0xfffffffe + 8 wraps round to 6. The "AVI "
// literal is split from the size bytes because \x00 would otherwise take the A as another hex
// digit.
TEST(ParseWave, RefusesWhatIsNotPlayablePcm) {
    const QByteArray data = Chunk("data", "abcd");
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"empty", QByteArray()},
        {"too short", B("RIFF\x04\x00\x00\x00WAV")},
        {"not RIFF", "RIFX" + Riff(Fmt(1, 1, 11025, 8) + data).mid(4)},
        {"not WAVE", B("RIFF\x04\x00\x00\x00"
                       "AVI ") +
                         Fmt(1, 1, 11025, 8) + data},
        {"no data chunk", Riff(Fmt(1, 1, 11025, 8))},
        {"data before fmt", Riff(data + Fmt(1, 1, 11025, 8))},
        {"float samples", Riff(Fmt(3, 1, 11025, 32) + data)},
        {"24-bit samples", Riff(Fmt(1, 1, 11025, 24) + data)},
        {"no channels", Riff(Fmt(1, 0, 11025, 8) + data)},
        {"six channels", Riff(Fmt(1, 6, 11025, 8) + data)},
        {"zero rate", Riff(Fmt(1, 1, 0, 8) + data)},
        {"wrong block alignment", Riff(Fmt(1, 1, 11025, 16, 1) + data)},
        {"short fmt chunk", Riff(Chunk("fmt ", B("\x01\x00\x01\x00")) + data)},
        {"data longer than the file", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", "ab", 5000))},
        {"chunk size near 4 GiB", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", "ab", 0xfffffffe))},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseWave(c.file)) << c.what;
}

TEST(PlaySoundA, RefusesWithoutBlockingWhenNothingCanBePlayed) {
    // No sound server at this address: a real sound fails, it does not wait or throw.
    setenv("PULSE_SERVER", "unix:/nonexistent/zolvane/native", 1);
    EXPECT_FALSE(PlaySoundA("NHK_0_880", nullptr, kResourceAsync));
    // A failed attempt must not leave behind a state in which the next play reports success.
    EXPECT_FALSE(PlaySoundA("NHK_0_880", nullptr, kResourceAsync)) << "and again";
    // Names and flags that are refused before the server is asked.
    EXPECT_FALSE(PlaySoundA("NO_SUCH_SOUND", nullptr, kResourceAsync));
    EXPECT_FALSE(PlaySoundA("", nullptr, kResourceAsync));
    // Joined to the sounds' folder this path would lead back to a real sound, so it has to be
    // refused as a name.
    EXPECT_FALSE(PlaySoundA("../WAVE/NHK_0_880", nullptr, kResourceAsync));
    EXPECT_FALSE(PlaySoundA("NHK_0_880", nullptr, SND_ASYNC)) << "not a resource";
    EXPECT_FALSE(PlaySoundA("NHK_0_880", nullptr, SND_RESOURCE)) << "synchronous";
    // The variable belongs to the whole process, so later tests would see it too. The checks above
    // are all EXPECTs, which do not return early, so this line is reached even when one fails.
    unsetenv("PULSE_SERVER");
}

// Records the calls and plays nothing; only null names fail.
struct RecordingPlayer : TSoundPlayer {
    bool PlaySound(const char* name, uint32_t flags) override {
        // A std::string must not be built from a null pointer, so a null name is logged as
        // "(null)".
        calls.emplace_back(name ? name : "(null)", flags);
        return name != nullptr;
    }
    std::vector<std::pair<std::string, uint32_t>> calls;
};

// SetSoundPlayer returns the player it replaces, with null standing for the sound server.
TEST(PlaySoundA, PlayerPutInPlaceTakesTheCalls) {
    RecordingPlayer player, second;
    EXPECT_EQ(SetSoundPlayer(&player), nullptr) << "the sound server was in place";
    EXPECT_TRUE(PlaySoundA("NHK_S_880", nullptr, kResourceAsync));
    EXPECT_TRUE(PlaySoundA("NO_SUCH_SOUND", nullptr, kResourceAsync)) << "the player decides";
    EXPECT_EQ(SetSoundPlayer(&second), &player);
    // Even a null name with no flags reaches the player unfiltered, and its false comes back as
    // the result.
    EXPECT_FALSE(PlaySoundA(nullptr, nullptr, 0));
    // Both players are locals, so the server is put back before they go out of scope and leave a
    // dangling pointer in place.
    EXPECT_EQ(SetSoundPlayer(nullptr), &second);
    setenv("PULSE_SERVER", "unix:/nonexistent/zolvane/native", 1);
    EXPECT_FALSE(PlaySoundA("NO_SUCH_SOUND", nullptr, kResourceAsync));
    unsetenv("PULSE_SERVER");

    // The flags are spelled out as a number, not as kResourceAsync, so a change in the value of
    // either constant shows up here.
    const std::vector<std::pair<std::string, uint32_t>> first = {{"NHK_S_880", 0x40005u},
                                                                 {"NO_SUCH_SOUND", 0x40005u}};
    EXPECT_EQ(player.calls, first);
    const std::vector<std::pair<std::string, uint32_t>> then = {{"(null)", 0u}};
    // A single entry also shows that the play made after the server was put back did not reach
    // this player.
    EXPECT_EQ(second.calls, then);
}

}  // namespace
