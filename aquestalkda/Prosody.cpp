#include "aquestalkda/Prosody.h"

#include <algorithm>
#include <string_view>

namespace aqtda {
namespace {

bool IsVoiceless(std::string_view phoneme) {
    static constexpr std::string_view kVoiceless[] = {"k",     "s", "s\\", "t",   "t_s",
                                                      "t_s\\", "h", "C",   "p\\", "p"};
    return std::find(std::begin(kVoiceless), std::end(kVoiceless), phoneme) != std::end(kVoiceless);
}

// A mora of a voiceless consonant and a close vowel: き く し す ち つ ひ ふ ぴ ぷ, きゅ しゅ.
bool Devoiceable(const Mora& m) {
    return m.phonemes.size() >= 2 && IsVoiceless(m.phonemes.front()) &&
           (m.phonemes.back() == "i" || m.phonemes.back() == "u");
}

}  // namespace

std::vector<MoraPlan> PlanMelody(const std::vector<AccentPhrase>& words, Melody& melody,
                                 bool sentenceEnd) {
    std::vector<MoraPlan> plan;
    std::vector<const Mora*> morae;
    std::vector<double> lows;  // the low level of each mora's phrase
    for (const AccentPhrase& word : words) {
        const double high = -std::min(
            kMaxLoweringSt, kDeclinationSt * melody.phrases + kDownstepSt * melody.downsteps);
        const std::vector<bool> levels = HighMorae(word);
        for (size_t m = 0; m < word.morae.size(); ++m) {
            MoraPlan p;
            if (levels[m]) {
                p.level = high;
            } else {
                p.level = m == 0 ? high - kInitialLowSt : high - kAccentFallSt;
            }
            plan.push_back(p);
            morae.push_back(&word.morae[m]);
            lows.push_back(high - kAccentFallSt);
        }
        ++melody.phrases;
        if (word.accent > 0) ++melody.downsteps;
    }

    // i and u between voiceless consonants lose their voice, as does the す that ends です
    // and ます.
    for (size_t i = 0; i + 1 < morae.size(); ++i) {
        const Mora& next = *morae[i + 1];
        plan[i].devoiced =
            Devoiceable(*morae[i]) && !next.phonemes.empty() && IsVoiceless(next.phonemes.front());
    }
    if (morae.size() >= 2) {
        const Mora& last = *morae.back();
        const std::string& before = morae[morae.size() - 2]->kana;
        plan.back().devoiced = last.kana == "す" && (before == "で" || before == "ま");
    }

    if (sentenceEnd) {
        // The fall at the end: the last voiced mora well below its phrase's low, whether the
        // phrase ends high or low, and the one before it on the way down.
        size_t last = plan.size();
        while (last > 0 && plan[last - 1].devoiced) --last;
        if (last > 0) {
            double& end = plan[last - 1].level;
            end = std::min(end, lows[last - 1]) - kFinalLowSt;
            if (last > 1) plan[last - 2].level -= kFinalLowSt / 3;
        }
        melody.Restart();
    }
    return plan;
}

}  // namespace aqtda
