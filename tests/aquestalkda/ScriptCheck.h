#pragma once
// What every script the notation reader accepts must look like: phrases of kana words
// parted by single spaces, each with at most one accent mark after a kana, nothing else the
// synthesiser could read aloud as a symbol.

#include <string>

#include "aquestalkda/Notation.h"

// Returns an empty string when 'script' is well formed, else what is wrong with it.
inline std::string ScriptProblem(const aqtda::Script& script) {
    for (const aqtda::Phrase& phrase : script) {
        if (phrase.pauseMs < 0) return "negative pause";
        if (phrase.kana.empty() && phrase.pauseMs == 0) return "empty phrase";
        const std::string& k = phrase.kana;
        if (!k.empty() && (k.front() == ' ' || k.back() == ' ')) return "space at an end";
        if (k.find("  ") != std::string::npos) return "double space";
        for (size_t i = 0; i < k.size();) {
            if (k[i] == ' ') {
                ++i;
                continue;
            }
            // An accent mark stands right after a kana, once in a word.
            if (k[i] == '\'') {
                if (i == 0 || k[i - 1] == ' ') return "mark without a kana: " + k;
                const size_t wordStart =
                    k.rfind(' ', i) == std::string::npos ? 0 : k.rfind(' ', i) + 1;
                if (k.find('\'', wordStart) != i) return "two marks in a word: " + k;
                ++i;
                continue;
            }
            // Kana are U+3041..U+30FE: three bytes E3 81..83 xx.
            if (i + 3 > k.size()) return "cut character";
            const auto b0 = static_cast<unsigned char>(k[i]);
            const auto b1 = static_cast<unsigned char>(k[i + 1]);
            if (b0 != 0xE3 || b1 < 0x81 || b1 > 0x83) return "not kana: " + k;
            const char32_t c =
                0x3000 | ((b1 & 0x3F) << 6) | (static_cast<unsigned char>(k[i + 2]) & 0x3F);
            if (c < 0x3041 || c == 0x30FB) return "not kana: " + k;
            i += 3;
        }
    }
    return {};
}
