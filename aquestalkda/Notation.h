#pragma once
// Reads the phonetic notation into what the synthesiser is given: kana only, in phrases,
// with the pauses between them. Number tags become kana numerals with their counters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aqtda {

struct Phrase {
    std::string kana;  // UTF-8; words parted by single spaces; may be empty (a lone pause)
    int pauseMs = 0;   // silence after the phrase, at normal speed

    bool operator==(const Phrase&) const = default;
};

using Script = std::vector<Phrase>;

inline constexpr int kCommaPauseMs = 200;     // "、"
inline constexpr int kFullStopPauseMs = 450;  // "。"
// Longest phrase handed to the synthesiser in one go (characters); longer ones are cut at a
// word boundary so that a long text is synthesised and played piece by piece.
inline constexpr size_t kMaxPhraseChars = 120;

// Reads a Shift_JIS text. Returns 0 and fills 'script', or one of the AQUESTALKDA_E_* codes
// (too long, encoding, notation, tag) and leaves 'script' empty.
int ReadNotation(std::string_view sjis, Script& script);

// The kana reading of 'value' (0..99999999) followed by 'counter' (kana, accent marks
// already stripped), with the counter's sound changes: 1 + ふん = いっぷん, 4 + じかん = よじかん.
std::string NumberReading(uint64_t value, std::string_view counter);

inline constexpr uint64_t kMaxNumber = 99999999;

}  // namespace aqtda
