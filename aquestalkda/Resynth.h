#pragma once
// Pitch-synchronous resynthesis: eSpeak's rendering at one pitch, its periods laid out again
// at the pitch a contour asks for, without changing its timing; and the loudness the speech is
// played at.

#include <cstdint>
#include <functional>
#include <vector>

namespace aqtda {

// The pitch asked for at an output sample, in semitones from the rendering's own.
using Contour = std::function<double(size_t sample)>;

// Returns 'pcm' (rendered at about 'renderedHz') with its voiced stretches moved to the pitch of
// 'contour', sample for sample as long; unvoiced stretches pass as they are.
std::vector<float> Resynthesise(const std::vector<int16_t>& pcm, int rate, double renderedHz,
                                const Contour& contour);

// The level speech is brought to: the RMS of its voiced part and the peak it never passes,
// in dB of full scale. The time signals are sines at full scale, -3 dBFS RMS.
inline constexpr double kSpeechRmsDbfs = -5.0;
inline constexpr double kSpeechPeakDbfs = -1.2;
// How far the limiter lets peaks pass the ceiling for the rounding-off to take them back.
inline constexpr double kRoundedOffDb = 7.5;

// Brings 'speech' to kSpeechRmsDbfs, every sample within kSpeechPeakDbfs (a look-ahead
// limiter, then a smooth rounding-off of the peaks), and appends it to 'pcm' as 16-bit
// samples.
void AppendLevelled(const std::vector<float>& speech, int rate, std::vector<int16_t>& pcm);

// RMS of the samples in 10 ms frames within 35 dB of the loudest frame (the speech without
// its silences), relative to full scale (1.0).
double ActiveRms(const std::vector<float>& samples, int rate);

}  // namespace aqtda
