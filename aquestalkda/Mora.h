#pragma once
// Kana into the phonemes eSpeak NG's Japanese voice is given. eSpeak's own kana rules read
// some kana wrongly (りょ, ん before b or p, っ before p) and others not at all, so the
// engine hands it phonemes from the table here and never kana.
//
// A word is one accent phrase: kana with at most one accent mark "'" after the mora on
// which the pitch falls. Katakana read as the hiragana they stand for. Besides the morae of
// the table:
//   - っ doubles the consonant that follows it; before a vowel, a nasal, a glide or at the
//     end of the word it is a glottal stop;
//   - ん is [m] before p, b, m; [n] before t, d, n, ts, ch, z, dʑ (じ), r; [ŋ] before k, g; a
//     nasal vowel before vowels, glides and fricatives; [ɴ] at the end of the word;
//   - う after a mora in o lengthens its o (しゅうりょう is shuuryoo);
//   - ー lengthens the vowel of the mora before it; a small vowel (ぁ ぃ ぅ ぇ ぉ) that no
//     mora of the table combines with does the same when it repeats that vowel (ねぇ);
//   - ゝ ヽ repeat the mora before them, ゞ ヾ repeat it voiced (すゞ is すず; a mora with
//     no voiced form is repeated as it is);
//   - ゕ ヵ ゖ ヶ read か (the counter of いっヵげつ).
// Bad notation (AQUESTALKDA_E_NOTATION): a small kana that no mora before it combines with,
// a ー after no vowel (at the start of the word, after ん or っ), a repeat mark at the start
// of the word or after ん, っ or ー.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aqtda {

struct Mora {
    std::string kana;                   // hiragana as read: "きゃ", "ん", "ー"
    std::vector<std::string> phonemes;  // eSpeak NG mnemonics of the voice ja: "k", "_j", "a"
};

struct AccentPhrase {
    std::vector<Mora> morae;
    int accent = 0;  // the mora (from 1) after which the pitch falls; 0: it does not fall
};

// ぁ ぃ ぅ ぇ ぉ ゃ ゅ ょ ゎ and their katakana: kana that combine with the kana before them
// into one mora.
bool IsSmallKana(char32_t c);

// Reads one word (UTF-8 kana and accent marks). Returns 0 or AQUESTALKDA_E_NOTATION.
int ReadAccentPhrase(std::string_view word, AccentPhrase& phrase);

// Reads words parted by single spaces (as Phrase::kana), each as ReadAccentPhrase does.
int ReadAccentPhrases(std::string_view kana, std::vector<AccentPhrase>& words);

// Which morae are spoken high, in the Tokyo pattern: the first mora low and the second high
// unless the accent is on the first; high up to the accented mora, low after it; without an
// accent high to the end.
std::vector<bool> HighMorae(const AccentPhrase& phrase);

// eSpeak's phoneme input for words spoken one after another: "[[k_jo: ...]]".
std::string PhonemeInput(const std::vector<AccentPhrase>& words);

// Decodes one code point of valid UTF-8 (the output of iconv) at 'pos' and advances it.
char32_t NextCodePoint(std::string_view s, size_t& pos);

// A pause of eSpeak's phoneme set, reported between words and at the end of a clause.
bool IsPausePhoneme(std::string_view mnemonic);

struct MoraEntry {
    std::string_view kana;      // hiragana, one or two characters
    std::string_view phonemes;  // mnemonics parted by spaces
};
// Every mora of the table (without っ, ん, ー and the repeat marks, which depend on their
// neighbours).
std::span<const MoraEntry> MoraTable();

}  // namespace aqtda
