// Writes the four time-signal WAVE files into the folder given as the only argument: RIFF,
// PCM, mono, 11025 samples per second, 8-bit unsigned. Each is a sine starting at phase zero
// on its first sample with the full 8-bit swing; the long tones hold full amplitude to about
// 0.51 s and then fade linearly to silence on their last sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 11025;
constexpr double kHoldSeconds = 0.51;

struct Tone {
    const char* name;
    int samples;
    double frequency;
    bool fades;
};

constexpr Tone kTones[] = {
    {"NHK_0_880", 10959, 880.0, true},
    {"NHK_30_440", 8467, 440.0, true},
    {"NHK_3_440", 1103, 440.0, false},
    {"NHK_S_880", 1102, 880.0, false},
};

std::vector<uint8_t> Samples(const Tone& tone) {
    std::vector<uint8_t> out(tone.samples);
    const int hold = static_cast<int>(std::lround(kHoldSeconds * kRate));
    const int last = tone.samples - 1;
    for (int n = 0; n < tone.samples; ++n) {
        double gain = 1.0;
        if (tone.fades && n > hold) gain = double(last - n) / double(last - hold);
        const double x = std::sin(2.0 * std::numbers::pi * tone.frequency * n / kRate);
        // 128 +- 128 reaches both ends of the byte; the top is clipped to 255.
        const long v = 128 + std::lround(128.0 * gain * x);
        out[n] = static_cast<uint8_t>(std::clamp(v, 0L, 255L));
    }
    return out;
}

void Put16(std::string& s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v & 0xffff));
    Put16(s, uint16_t(v >> 16));
}

std::string Wave(const std::vector<uint8_t>& pcm) {
    const uint32_t size = static_cast<uint32_t>(pcm.size());
    const uint32_t padded = size + (size & 1);  // chunks are word aligned
    std::string s = "RIFF";
    Put32(s, 4 + (8 + 16) + (8 + padded));
    s += "WAVEfmt ";
    Put32(s, 16);
    Put16(s, 1);      // PCM
    Put16(s, 1);      // mono
    Put32(s, kRate);  // samples per second
    Put32(s, kRate);  // bytes per second
    Put16(s, 1);      // block alignment
    Put16(s, 8);      // bits per sample
    s += "data";
    Put32(s, size);
    s.append(pcm.begin(), pcm.end());
    if (size & 1) s += '\0';
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (const Tone& tone : kTones) {
        const std::string path = std::string(argv[1]) + "/" + tone.name + ".wav";
        const std::string data = Wave(Samples(tone));
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
