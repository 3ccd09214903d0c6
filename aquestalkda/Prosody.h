#pragma once
// The melody of what is spoken: a pitch level for every mora, and which vowels are devoiced.
//
// Levels are semitones from the pitch eSpeak renders at. Each accent phrase has a high level
// and a low one below it; the highs decline from phrase to phrase through a sentence and step
// down further after every accented phrase, and a sentence's last morae fall below its low.

#include <vector>

#include "aquestalkda/Mora.h"

namespace aqtda {

// Where the next words stand in their sentence; carried from phrase to phrase of a sentence,
// and from a text that ends at "、" to the next one.
struct Melody {
    int phrases = 0;    // accent phrases already spoken in the sentence
    int downsteps = 0;  // accented ones among them

    void Restart() { *this = Melody{}; }
};

struct MoraPlan {
    double level = 0;  // semitones from the rendering's pitch
    bool devoiced = false;
};

inline constexpr double kAccentFallSt = 4.0;   // a phrase's low below its high
inline constexpr double kInitialLowSt = 3.0;   // an unaccented first mora below the high
inline constexpr double kDeclinationSt = 0.5;  // each accent phrase's high below the one before
inline constexpr double kDownstepSt = 1.5;     // the further step after an accented phrase
inline constexpr double kMaxLoweringSt = 4.5;  // how far the highs go down in one sentence
inline constexpr double kFinalLowSt = 3.0;     // a sentence's last voiced mora below its level

// Plans 'words' (spoken one after another) from where 'melody' stands, and moves it on.
// 'sentenceEnd': the words end their sentence, which falls to its end.
std::vector<MoraPlan> PlanMelody(const std::vector<AccentPhrase>& words, Melody& melody,
                                 bool sentenceEnd);

}  // namespace aqtda
