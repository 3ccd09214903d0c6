#pragma once
// Reads the phonetic notation into what the synthesiser is given: kana in phrases, with the
// pauses between them. Number tags become kana numerals with their counters, each the start
// of an accent phrase that the kana written straight after the tag belong to; a counter
// without an accent mark takes its own (分 and 秒 after the numeral, 時間 after じ).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aqtda {

struct Phrase {
    // UTF-8 kana; words (accent phrases) parted by single spaces, each with at most one
    // accent mark "'" after a kana; may be empty (a lone pause).
    std::string kana;
    int pauseMs = 0;  // silence after the phrase, at normal speed
    // The phrase ends a sentence ("。" or the end of a text that does not stop at "、"): its
    // pitch falls to the end, and the next phrase starts the melody afresh.
    bool sentenceEnd = false;

    bool operator==(const Phrase&) const = default;
};

using Script = std::vector<Phrase>;

inline constexpr int kCommaPauseMs = 200;     // "、"
inline constexpr int kFullStopPauseMs = 450;  // "。"
// Longest phrase handed to the synthesiser in one go (characters); longer ones are cut at a
// word boundary so that a long text is synthesised and played piece by piece.
inline constexpr size_t kMaxPhraseChars = 120;

// Reads a Shift_JIS text. Returns 0 and fills 'script', or one of the AQUESTALKDA_E_* codes
// (too long, encoding, notation, tag) and leaves 'script' empty. Every word of an accepted
// script reads as morae (Mora.h); one that does not is bad notation.
int ReadNotation(std::string_view sjis, Script& script);

// The kana reading of 'value' (0..99999999) followed by 'counter' (kana without accent
// marks), with the counter's sound changes: 1 + ふん = いっぷん, 4 + じかん = よじかん.
std::string NumberReading(uint64_t value, std::string_view counter);

inline constexpr uint64_t kMaxNumber = 99999999;

}  // namespace aqtda
