#pragma once
// Small measurements on recorded mono audio, for the tests that listen to the real server.

#include <cstddef>
#include <vector>

struct AudioSegment {
    double start;  // seconds from the start of the recording
    double end;
    double Length() const { return end - start; }
};

// Root mean square of samples [begin, end) (clamped to the recording).
double Rms(const std::vector<float>& samples, size_t begin, size_t end);
double RmsSeconds(const std::vector<float>& samples, int rate, double from, double to);

// RMS of the 10 ms frames within 35 dB of the loudest one: the sound without its silences.
double ActiveRms(const std::vector<float>& samples, int rate);

// The stretches where the level (RMS over 5 ms windows) stays above 'threshold', with gaps
// shorter than 'mergeGap' seconds closed.
std::vector<AudioSegment> FindSegments(const std::vector<float>& samples, int rate,
                                       double threshold = 0.02, double mergeGap = 0.03);

// The frequency of the strongest tone in [from, to) seconds, from 50 Hz to 4 kHz in 5 Hz steps
// (Goertzel).
double DominantFrequency(const std::vector<float>& samples, int rate, double from, double to);

// Share of the signal's power at 'frequency' (0..1) in [from, to) seconds.
double ToneShare(const std::vector<float>& samples, int rate, double from, double to,
                 double frequency);

// The amplitude of the sine at 'frequency' in [from, to) seconds.
double ToneAmplitude(const std::vector<float>& samples, int rate, double from, double to,
                     double frequency);

// The first moment in [from, to) where a tone of 'frequency' starts (5 ms steps), or -1. The
// time signals play at full amplitude for 100 ms at least; over a 60 ms window they stand well
// above any one harmonic of the speech, which is as loud as they are but moves in pitch.
double ToneOnset(const std::vector<float>& samples, int rate, double from, double to,
                 double frequency);
