#include "aquestalkda/Resynth.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace aqtda {
namespace {

// Voicing and period of the rendering, every 10 ms, by normalised autocorrelation.
struct Frames {
    size_t hop = 0;
    std::vector<double> period;  // samples; 0 where unvoiced
};

// eSpeak holds the pitch it is given within a few per cent (±2 % measured), so the period is
// looked for within 8 % of the one expected.
Frames Analyse(const std::vector<float>& x, int rate, double expectedHz) {
    Frames f;
    f.hop = static_cast<size_t>(rate / 100);
    const double expected = rate / expectedHz;
    const auto minLag = static_cast<size_t>(0.92 * expected);
    const auto maxLag = static_cast<size_t>(1.09 * expected) + 1;
    const auto window = static_cast<size_t>(2 * expected);
    const size_t count = x.size() / f.hop + 1;
    f.period.assign(count, 0);
    std::vector<double> strength(count, 0.0), lagOf(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * f.hop;
        if (at + window + maxLag >= x.size())
            break;  // the last lag reads one sample past its window
        const float* a = x.data() + at;
        float e0 = 0;
        for (size_t k = 0; k < window; ++k) e0 += a[k] * a[k];
        if (e0 / static_cast<float>(window) < 1e-6f) continue;  // below -60 dBFS
        // The lagged window's energy slides along with the lag.
        float yy = 0;
        for (size_t k = 0; k < window; ++k) yy += a[minLag + k] * a[minLag + k];
        double best = 0;
        size_t bestLag = 0;
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            const float* b = a + lag;
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            size_t k = 0;
            for (; k + 4 <= window; k += 4) {
                s0 += a[k] * b[k];
                s1 += a[k + 1] * b[k + 1];
                s2 += a[k + 2] * b[k + 2];
                s3 += a[k + 3] * b[k + 3];
            }
            for (; k < window; ++k) s0 += a[k] * b[k];
            const double r = (s0 + s1 + s2 + s3) / std::sqrt(static_cast<double>(e0) * yy + 1e-12);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
            yy += b[window] * b[window] - b[0] * b[0];
        }
        if (best > 0.6) f.period[i] = static_cast<double>(bestLag);
        strength[i] = best;
        lagOf[i] = static_cast<double>(bestLag);
    }
    // A voice fading in or out repeats less clearly but is still heard at its pitch: frames
    // next to voiced ones count with a weaker repetition.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < count; ++i) {
            if (f.period[i] > 0 || strength[i] < 0.35) continue;
            if ((i > 0 && f.period[i - 1] > 0) || (i + 1 < count && f.period[i + 1] > 0)) {
                f.period[i] = lagOf[i];
                grew = true;
            }
        }
    }
    // One voiced frame alone among unvoiced ones, or an octave jump, is a mistake.
    std::vector<double> p = f.period;
    for (size_t i = 1; i + 1 < count; ++i) {
        if (p[i] > 0 && p[i - 1] == 0 && p[i + 1] == 0) f.period[i] = 0;
        if (p[i] > 0 && p[i - 1] > 0 && p[i + 1] > 0) {
            double a = p[i - 1], b = p[i], c = p[i + 1];
            f.period[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));  // median
        }
    }
    return f;
}

struct Mark {
    size_t at;
    bool voiced;
};

// Analysis marks: one a period apart where voiced, each placed where the period before it
// repeats best (so that every grain holds the same part of its period), every 10 ms
// elsewhere.
std::vector<Mark> Marks(const std::vector<float>& x, const Frames& f) {
    std::vector<Mark> marks;
    const auto periodAt = [&](size_t s) {
        const size_t i = std::min(s / f.hop, f.period.size() - 1);
        return f.period[i];
    };
    size_t pos = 0;
    bool wasVoiced = false;
    while (pos < x.size()) {
        const double p = periodAt(pos);
        if (p <= 0) {
            marks.push_back({pos, false});
            pos += f.hop;
            wasVoiced = false;
            continue;
        }
        const auto period = static_cast<size_t>(p);
        size_t at = pos;
        if (!wasVoiced) {
            // The first period of a voiced stretch: its peak.
            for (size_t k = pos; k < std::min(x.size(), pos + period); ++k)
                if (x[k] > x[at]) at = k;
        } else {
            const size_t prev = marks.back().at;
            const size_t half = std::min(period / 2, prev);
            at = prev + period;
            double best = -1e30;
            for (size_t lag = period * 9 / 10;
                 lag <= period * 11 / 10 && prev + lag + half <= x.size(); ++lag) {
                double xy = 0;
                for (size_t k = 0; k < 2 * half; ++k)
                    xy += x[prev - half + k] * x[prev + lag - half + k];
                if (xy > best) {
                    best = xy;
                    at = prev + lag;
                }
            }
        }
        if (!marks.empty() && at <= marks.back().at) at = marks.back().at + 1;
        if (at >= x.size()) break;
        marks.push_back({at, true});
        wasVoiced = true;
        pos = at + period;
    }
    return marks;
}

// Adds x[centre - left, centre + right) under a raised-cosine window to y around 'to'.
void AddGrain(const std::vector<float>& x, size_t centre, size_t left, size_t right, double gain,
              double to, std::vector<float>& y) {
    const auto t = static_cast<long>(std::lround(to));
    for (long k = -static_cast<long>(left); k < static_cast<long>(right); ++k) {
        const long src = static_cast<long>(centre) + k, dst = t + k;
        if (src < 0 || src >= static_cast<long>(x.size()) || dst < 0 ||
            dst >= static_cast<long>(y.size()))
            continue;
        const double half = k < 0 ? static_cast<double>(left) : static_cast<double>(right);
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / half);
        y[static_cast<size_t>(dst)] += static_cast<float>(gain * w * x[static_cast<size_t>(src)]);
    }
}

}  // namespace

std::vector<float> Resynthesise(const std::vector<int16_t>& pcm, int rate, double renderedHz,
                                const Contour& contour) {
    std::vector<float> x(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) x[i] = static_cast<float>(pcm[i] / 32768.0);
    std::vector<float> y(x.size(), 0.0f);
    if (x.empty()) return y;
    const Frames frames = Analyse(x, rate, renderedHz);
    const std::vector<Mark> marks = Marks(x, frames);
    if (marks.size() < 2) return x;

    // Each output grain takes the analysis period nearest in time, so the timing stays; in a
    // voiced stretch the grains follow each other at the period the contour asks for.
    const auto span = [&](size_t j, bool before) -> size_t {
        if (before) return j > 0 ? marks[j].at - marks[j - 1].at : marks[1].at - marks[0].at;
        return j + 1 < marks.size() ? marks[j + 1].at - marks[j].at : marks[j].at - marks[j - 1].at;
    };
    double out = static_cast<double>(marks[0].at);
    size_t j = 0;
    while (out < static_cast<double>(x.size())) {
        while (j + 1 < marks.size() && std::abs(static_cast<double>(marks[j + 1].at) - out) <
                                           std::abs(static_cast<double>(marks[j].at) - out))
            ++j;
        const Mark& m = marks[j];
        size_t left = span(j, true), right = span(j, false);
        if (!m.voiced) {
            AddGrain(x, m.at, left, right, 1.0, out, y);
            out += static_cast<double>(right);
            continue;
        }
        // A voiced grain spans one period on either side; next to unvoiced marks the
        // distances are those of the 5 ms grid.
        const double period = std::max<double>(1, std::min(left, right));
        left = std::min(left, static_cast<size_t>(1.5 * period));
        right = std::min(right, static_cast<size_t>(1.5 * period));
        const double ratio = std::pow(2.0, contour(static_cast<size_t>(out)) / 12.0);
        const double step = period / ratio;
        AddGrain(x, m.at, left, right, std::sqrt(step / period), out, y);
        out += step;
    }
    return y;
}

double ActiveRms(const std::vector<float>& s, int rate) {
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<double> power;
    for (size_t at = 0; at + frame <= s.size(); at += frame) {
        double e = 0;
        for (size_t k = at; k < at + frame; ++k) e += static_cast<double>(s[k]) * s[k];
        power.push_back(e / frame);
    }
    if (power.empty()) return 0;
    const double loudest = *std::max_element(power.begin(), power.end());
    double sum = 0;
    size_t n = 0;
    for (double p : power) {
        if (p >= loudest * std::pow(10.0, -3.5)) {
            sum += p;
            ++n;
        }
    }
    return n > 0 && sum > 0 ? std::sqrt(sum / n) : 0;
}

namespace {

// A chain of all-pass filters that spreads each glottal pulse over a few milliseconds: the
// sound is the same to the ear, its peaks lower for the same loudness.
std::vector<float> RotatePhase(const std::vector<float>& x, int rate) {
    std::vector<float> y = x;
    for (const double f : {160.0, 240.0, 360.0, 540.0, 800.0, 1200.0}) {
        // Second-order all-pass (RBJ), Q 0.7.
        const double w = 2 * std::numbers::pi * f / rate, alpha = std::sin(w) / (2 * 0.7);
        const double a0 = 1 + alpha, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
        const double b0 = a2, b1 = a1, b2 = 1;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y) {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

}  // namespace

namespace {

// 'y' times 'gain' under a look-ahead limiter that keeps it within 'ceiling': the gain each
// sample needs, the smallest within the look-ahead on either side, released slowly and
// smoothed over the look-ahead so that it never jumps.
std::vector<double> Limit(const std::vector<float>& y, double gain, double ceiling, int rate) {
    const auto ahead = static_cast<size_t>(rate * 2 / 1000);  // 2 ms
    const double release = std::exp(-1.0 / (0.020 * rate));   // 20 ms
    const size_t n = y.size();
    std::vector<double> need(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = std::abs(y[i]) * gain;
        need[i] = a > ceiling ? ceiling / a : 1.0;
    }
    std::vector<double> g(n);
    std::deque<size_t> window;  // indices of increasing need: a running minimum
    for (size_t i = 0; i < n + ahead; ++i) {
        if (i < n) {
            while (!window.empty() && need[window.back()] >= need[i]) window.pop_back();
            window.push_back(i);
        }
        if (i < ahead) continue;
        while (window.front() + 2 * ahead < i) window.pop_front();
        g[i - ahead] = need[window.front()];
    }
    double held = 1.0;
    for (double& v : g) v = held = std::min(v, 1.0 - (1.0 - held) * release);
    std::vector<double> out(n);
    double sum = 0;
    for (size_t i = 0; i < n + ahead; ++i) {
        if (i < n) sum += g[i];
        if (i >= 2 * ahead) sum -= g[i - 2 * ahead];
        if (i < ahead) continue;
        const size_t at = i - ahead;
        const double smooth = std::min(g[at], sum / static_cast<double>(2 * ahead));
        out[at] = y[at] * gain * smooth;
    }
    return out;
}

// Rounds off what is left above the knee, up to 'ceiling' for an input of 'highest': a soft
// curve that keeps a slope of its own to the top, so that no stretch of samples is cut flat.
double Saturate(double v, double ceiling, double highest) {
    constexpr double kSlope = 0.05;
    const double knee = ceiling * 0.5;
    const double a = std::abs(v);
    if (a <= knee) return v;
    const double room = ceiling - knee - kSlope * (highest - knee);
    return std::copysign(knee + room * std::tanh((a - knee) / room) + kSlope * (a - knee), v);
}

}  // namespace

// eSpeak's voice is a buzz of sharp glottal pulses whose peaks stand 12 dB and more above
// its RMS; at the tones' loudness they would pass full scale many times over. A limiter
// takes the gain down around each loud stretch, and the last few decibels of each pulse are
// rounded off smoothly; the gain is raised until the RMS is where it should be.
void AppendLevelled(const std::vector<float>& input, int rate, std::vector<int16_t>& pcm) {
    const std::vector<float> speech = RotatePhase(input, rate);
    const double rms = ActiveRms(speech, rate);
    const double target = std::pow(10.0, kSpeechRmsDbfs / 20);
    const double ceiling = std::pow(10.0, kSpeechPeakDbfs / 20);
    const double limiterCeiling = ceiling * std::pow(10.0, kRoundedOffDb / 20);
    std::vector<float> out(speech.size(), 0.0f);
    if (rms > 0) {
        // The limiter takes back about two thirds of each step up: the steps are made larger.
        double gain = target / rms;
        for (int round = 0; round < 3; ++round) {
            const std::vector<double> limited = Limit(speech, gain, limiterCeiling, rate);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<float>(Saturate(limited[i], ceiling, limiterCeiling));
            const double now = ActiveRms(out, rate);
            if (now <= 0 || std::abs(20 * std::log10(now / target)) < 0.25) break;
            gain *= std::pow(target / now, 2.5);
        }
    }
    pcm.reserve(pcm.size() + out.size());
    for (const float v : out) pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
}

}  // namespace aqtda
