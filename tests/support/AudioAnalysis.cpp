/*
 * Measures the level, the loud stretches and the tones of recorded mono samples. Functions that
 * take seconds turn them into sample positions clamped to the recording, then work on half-open
 * ranges. Levels and segments rest on the RMS of a range. Tones rest on the power at a single
 * frequency, which is set against the total power to get a share, turned back into an amplitude,
 * and tested window by window to find an onset. Nothing is kept between calls.
 */
#include "tests/support/AudioAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {

size_t Index(int rate, double seconds, size_t size) {
    // Also keeps a negative time from the cast below, which is undefined for negative values. At
    // 48000 Hz, 0.5 s gives 24000, or 20000 if the recording ends there.
    if (seconds <= 0) return 0;
    return std::min(size, static_cast<size_t>(seconds * rate));
}

// Power of one frequency by the Goertzel recurrence, normalised to a sine's amplitude^2 / 2.
double Goertzel(const std::vector<float>& s, size_t b, size_t e, int rate, double f) {
    if (e <= b) return 0;
    // The angle the tone advances per sample, in radians.
    const double w = 2 * M_PI * f / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = b; i < e; ++i) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    const double n = static_cast<double>(e - b);
    // Over whole periods a sine of amplitude A gives a power of (A * n / 2)^2, so this comes to
    // A^2 / 2: 0.5 for amplitude 1.
    return 2 * power / (n * n);
}

}  // namespace

double Rms(const std::vector<float>& samples, size_t begin, size_t end) {
    end = std::min(end, samples.size());
    // Covers a begin past the recording too, and avoids a division by zero.
    if (end <= begin) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

double ActiveRms(const std::vector<float>& samples, int rate) {
    // 480 samples at 48000 Hz. The rate must be at least 100, as a frame of 0 samples would never
    // move the loop on. A last, incomplete frame is left out.
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<double> power;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        const double r = Rms(samples, at, at + frame);
        power.push_back(r * r);
    }
    if (power.empty()) return 0;
    const double loudest = *std::max_element(power.begin(), power.end());
    double sum = 0;
    size_t n = 0;
    for (double p : power) {
        // The values are powers, so 35 dB down is a factor of 10^-3.5. The loudest frame passes
        // its own test, even in silence, so n is at least 1.
        if (p >= loudest * std::pow(10.0, -3.5)) {
            sum += p;
            ++n;
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

double RmsSeconds(const std::vector<float>& samples, int rate, double from, double to) {
    return Rms(samples, Index(rate, from, samples.size()), Index(rate, to, samples.size()));
}

std::vector<AudioSegment> FindSegments(const std::vector<float>& samples, int rate,
                                       double threshold, double mergeGap) {
    // 240 samples at 48000 Hz, and at least 1 so that the loop advances at very low rates.
    const size_t window = std::max(1, rate / 200);
    std::vector<AudioSegment> out;
    bool inside = false;
    double start = 0;
    for (size_t i = 0; i < samples.size(); i += window) {
        const bool loud = Rms(samples, i, i + window) > threshold;
        const double t = double(i) / rate;
        if (loud && !inside) {
            start = t;
            inside = true;
        } else if (!loud && inside) {
            inside = false;
            // With a mergeGap of 0.03, a stretch from 0.22 to 0.30 after one from 0.10 to 0.20
            // leaves a gap of 0.02 and extends it to 0.10 to 0.30.
            if (!out.empty() && start - out.back().end < mergeGap)
                out.back().end = t;
            else
                out.push_back({start, t});
        }
    }
    // Sound that lasts to the end meets no quiet window, so it is closed at the recording's
    // length.
    if (inside) {
        const double t = double(samples.size()) / rate;
        if (!out.empty() && start - out.back().end < mergeGap)
            out.back().end = t;
        else
            out.push_back({start, t});
    }
    return out;
}

double DominantFrequency(const std::vector<float>& samples, int rate, double from, double to) {
    const size_t b = Index(rate, from, samples.size()), e = Index(rate, to, samples.size());
    // Starting below 0 lets the first step win even in silence, which gives 50. On a tie the lower
    // frequency stays.
    double best = 0, bestPower = -1;
    for (double f = 50; f <= 4000; f += 5) {
        const double p = Goertzel(samples, b, e, rate, f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

double ToneShare(const std::vector<float>& samples, int rate, double from, double to,
                 double frequency) {
    const size_t b = Index(rate, from, samples.size()), e = Index(rate, to, samples.size());
    const double rms = Rms(samples, b, e);
    if (rms <= 0) return 0;
    // A pure sine gives A^2 / 2 in both terms, hence 1. Windows that cut a period can push the
    // quotient above that, so it is capped.
    return std::min(1.0, Goertzel(samples, b, e, rate, frequency) / (rms * rms));
}

double ToneAmplitude(const std::vector<float>& samples, int rate, double from, double to,
                     double frequency) {
    // The root of the share times the RMS is the RMS of the tone alone, and the root of 2 makes it
    // a peak: a lone sine of 0.8 has RMS 0.566 and gives 0.8.
    return std::sqrt(ToneShare(samples, rate, from, to, frequency)) *
           RmsSeconds(samples, rate, from, to) * std::sqrt(2.0);
}

double ToneOnset(const std::vector<float>& samples, int rate, double from, double to,
                 double frequency) {
    // The measured amplitude grows with the part of the window the tone fills. At full amplitude
    // it passes 0.6 once 36 of the 60 ms are filled, so the result can lie about 24 ms before the
    // true start.
    for (double t = from; t < to; t += 0.005)
        if (ToneAmplitude(samples, rate, t, t + 0.06, frequency) > 0.6) return t;
    return -1;
}
