/*
 * Turns kana in UTF-8 into morae with their phonemes, and those into pitch flags and a phoneme
 * string for eSpeak NG. ReadAccentPhrases cuts the text at spaces and hands each piece to
 * ReadAccentPhrase, which reads it left to right against kTable and then goes back from the end to
 * give っ and ん their sounds. Whatever the rules cannot place ends the reading with
 * AQUESTALKDA_E_NOTATION. HighMorae and PhonemeInput work separately on finished phrases: pitch is
 * not part of the phoneme string. The only lasting state is the table and its index, neither of
 * which changes once built.
 */
#include "aquestalkda/Mora.h"

#include <algorithm>
#include <unordered_map>

#include "aquestalkda/AquesTalkDa.h"

namespace aqtda {
namespace {

// The phonemes are the mnemonics eSpeak NG's voice ja gives these kana by its own rules where
// its own reading is right; where it is wrong (りゃ りゅ りょ, ふゅ, the katakana
// extensions) they are put together from the same phoneme set.
constexpr MoraEntry kTable[] = {
    {"あ", "a"},         {"い", "i"},         {"う", "u"},         {"え", "e"},
    {"お", "o"},         {"か", "k a"},       {"き", "k i"},       {"く", "k u"},
    {"け", "k e"},       {"こ", "k o"},       {"が", "g a"},       {"ぎ", "g i"},
    {"ぐ", "g u"},       {"げ", "g e"},       {"ご", "g o"},       {"さ", "s a"},
    {"し", "s\\ i"},     {"す", "s u"},       {"せ", "s e"},       {"そ", "s o"},
    {"ざ", "z a"},       {"じ", "d_z\\ i"},   {"ず", "z u"},       {"ぜ", "z e"},
    {"ぞ", "z o"},       {"た", "t a"},       {"ち", "t_s\\ i"},   {"つ", "t_s u"},
    {"て", "t e"},       {"と", "t o"},       {"だ", "d a"},       {"ぢ", "d_z\\ i"},
    {"づ", "z u"},       {"で", "d e"},       {"ど", "d o"},       {"な", "n a"},
    {"に", "n i"},       {"ぬ", "n u"},       {"ね", "n e"},       {"の", "n o"},
    {"は", "h a"},       {"ひ", "C i"},       {"ふ", "p\\ u"},     {"へ", "h e"},
    {"ほ", "h o"},       {"ば", "b a"},       {"び", "b i"},       {"ぶ", "b u"},
    {"べ", "b e"},       {"ぼ", "b o"},       {"ぱ", "p a"},       {"ぴ", "p i"},
    {"ぷ", "p u"},       {"ぺ", "p e"},       {"ぽ", "p o"},       {"ま", "m a"},
    {"み", "m i"},       {"む", "m u"},       {"め", "m e"},       {"も", "m o"},
    {"や", "j a"},       {"ゆ", "j u"},       {"よ", "j o"},       {"ら", "r` a"},
    {"り", "r` i"},      {"る", "r` u"},      {"れ", "r` e"},      {"ろ", "r` o"},
    {"わ", "w a"},       {"ゐ", "i"},         {"ゑ", "e"},         {"を", "o"},
    {"ゔ", "v u"},       {"ゕ", "k a"},       {"ゖ", "k a"},       {"きゃ", "k _j a"},
    {"きゅ", "k _j u"},  {"きょ", "k _j o"},  {"ぎゃ", "g _j a"},  {"ぎゅ", "g _j u"},
    {"ぎょ", "g _j o"},  {"しゃ", "s\\ a"},   {"しゅ", "s\\ u"},   {"しょ", "s\\ o"},
    {"じゃ", "d_z\\ a"}, {"じゅ", "d_z\\ u"}, {"じょ", "d_z\\ o"}, {"ちゃ", "t_s\\ a"},
    {"ちゅ", "t_s\\ u"}, {"ちょ", "t_s\\ o"}, {"ぢゃ", "d_z\\ a"}, {"ぢゅ", "d_z\\ u"},
    {"ぢょ", "d_z\\ o"}, {"にゃ", "n _j a"},  {"にゅ", "n _j u"},  {"にょ", "n _j o"},
    {"ひゃ", "C a"},     {"ひゅ", "C u"},     {"ひょ", "C o"},     {"びゃ", "b _j a"},
    {"びゅ", "b _j u"},  {"びょ", "b _j o"},  {"ぴゃ", "p _j a"},  {"ぴゅ", "p _j u"},
    {"ぴょ", "p _j o"},  {"みゃ", "m _j a"},  {"みゅ", "m _j u"},  {"みょ", "m _j o"},
    {"りゃ", "r` _j a"}, {"りゅ", "r` _j u"}, {"りょ", "r` _j o"}, {"しぇ", "s\\ e"},
    {"じぇ", "d_z\\ e"}, {"ちぇ", "t_s\\ e"}, {"ぢぇ", "d_z\\ e"}, {"きぇ", "k _j e"},
    {"ぎぇ", "g _j e"},  {"にぇ", "n _j e"},  {"ひぇ", "C e"},     {"びぇ", "b _j e"},
    {"ぴぇ", "p _j e"},  {"みぇ", "m _j e"},  {"りぇ", "r` _j e"}, {"ふぁ", "p\\ a"},
    {"ふぃ", "p\\ i"},   {"ふぇ", "p\\ e"},   {"ふぉ", "p\\ o"},   {"ふゅ", "p\\ _j u"},
    {"てぃ", "t i"},     {"でぃ", "d i"},     {"とぅ", "t u"},     {"どぅ", "d u"},
    {"てゅ", "t _j u"},  {"でゅ", "d _j u"},  {"すぃ", "s i"},     {"ずぃ", "z i"},
    {"つぁ", "t_s a"},   {"つぃ", "t_s i"},   {"つぇ", "t_s e"},   {"つぉ", "t_s o"},
    {"うぃ", "w i"},     {"うぇ", "w e"},     {"うぉ", "w o"},     {"いぇ", "j e"},
    {"ゔぁ", "v a"},     {"ゔぃ", "v i"},     {"ゔぇ", "v e"},     {"ゔぉ", "v o"},
    {"ゔゅ", "v _j u"},  {"くぁ", "k w a"},   {"くぃ", "k w i"},   {"くぇ", "k w e"},
    {"くぉ", "k w o"},   {"くゎ", "k w a"},   {"ぐぁ", "g w a"},   {"ぐぃ", "g w i"},
    {"ぐぇ", "g w e"},   {"ぐぉ", "g w o"},   {"ぐゎ", "g w a"},
};

constexpr std::string_view kVowels[] = {"a", "i", "u", "e", "o"};

// Compares the whole phoneme, so the nasal "u~" that ん can become does not count as a vowel.
bool IsVowel(std::string_view p) {
    return std::find(std::begin(kVowels), std::end(kVowels), p) != std::end(kVowels);
}

const MoraEntry* Find(std::string_view kana) {
    // Built on the first call and only read after that. The keys are views into kTable's literals,
    // which live as long as the program, so nothing is copied.
    static const std::unordered_map<std::string_view, const MoraEntry*> byKana = [] {
        std::unordered_map<std::string_view, const MoraEntry*> map;
        for (const MoraEntry& e : kTable) map.emplace(e.kana, &e);
        return map;
    }();
    const auto it = byKana.find(kana);
    return it == byKana.end() ? nullptr : it->second;
}

// "k _j a" becomes "k", "_j", "a". Keeping them apart lets the reader look at a mora's first
// phoneme (for っ and ん) and its last (for long vowels).
std::vector<std::string> Split(std::string_view phonemes) {
    std::vector<std::string> out;
    while (!phonemes.empty()) {
        const size_t space = phonemes.find(' ');
        out.emplace_back(phonemes.substr(0, space));
        if (space == std::string_view::npos) break;
        phonemes.remove_prefix(space + 1);
    }
    return out;
}

std::string Utf8(char32_t c) {  // kana only: three bytes
    // あ is U+3042: 0xE0 | 3, 0x80 | 1 and 0x80 | 2 give E3 81 82, the bytes of the table's key.
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

std::string ToUtf8(const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) out += Utf8(c);
    return out;
}

constexpr char32_t kSokuon = U'っ', kHatsuon = U'ん', kChoon = U'ー';
constexpr char32_t kRepeat = U'ゝ', kRepeatVoiced = U'ゞ';

// The vowel a small vowel kana stands for, or none.
std::string_view SmallVowel(char32_t c) {
    switch (c) {
        case U'ぁ':
            return "a";
        case U'ぃ':
            return "i";
        case U'ぅ':
            return "u";
        case U'ぇ':
            return "e";
        case U'ぉ':
            return "o";
        // The small ゃ ゅ ょ ゎ end here too: they have no reading of their own and can only combine
        // with the kana before them.
        default:
            return {};
    }
}

// Katakana as the hiragana they stand for; ヷ ヸ ヹ ヺ as two hiragana.
std::u32string ToHiragana(char32_t c) {
    switch (c) {
        case U'ヷ':
            return U"ゔぁ";
        case U'ヸ':
            return U"ゔぃ";
        case U'ヹ':
            return U"ゔぇ";
        case U'ヺ':
            return U"ゔぉ";
        default:
            break;
    }
    // The two blocks run in parallel 0x60 apart: ァ U+30A1 becomes ぁ U+3041. ヷ to ヺ have no
    // hiragana at that distance, hence the cases above. ー lies outside the range and passes
    // unchanged, as hiragana does.
    if ((c >= U'ァ' && c <= U'ヶ') || c == U'ヽ' || c == U'ヾ')
        return {static_cast<char32_t>(c - 0x60)};
    return {c};
}

// The voiced kana of a plain one (か → が, う → ゔ), or 0.
char32_t Voiced(char32_t c) {
    // ゔ does not follow う in the code table, so it needs a case of its own. Elsewhere the voiced
    // kana is the next code point; the small っ between ぢ and つ shifts the alternation by one,
    // which is why that range is tested in two halves.
    if (c == U'う') return U'ゔ';
    // か..ぢ and つ..ど alternate plain and voiced; は..ぽ come in threes.
    if ((c >= U'か' && c <= U'ぢ' && (c - U'か') % 2 == 0) ||
        (c >= U'つ' && c <= U'ど' && (c - U'つ') % 2 == 0))
        return c + 1;
    if (c >= U'は' && c <= U'ぽ' && (c - U'は') % 3 == 0) return c + 1;
    return 0;
}

// ん before a mora starting with 'next' (empty at the end of the word).
std::string_view HatsuonBefore(std::string_view next) {
    if (next.empty()) return "N\\";
    if (next == "p" || next == "b" || next == "m") return "m";
    if (next == "t" || next == "d" || next == "n" || next == "t_s" || next == "t_s\\" ||
        next == "d_z\\" || next == "z" || next == "r`")
        return "n";
    if (next == "k" || next == "g") return "N";
    return "u~";
}

// っ before a mora starting with 'next': the consonant's closure or friction held longer.
std::string_view SokuonBefore(std::string_view next) {
    if (next == "t_s" || next == "t_s\\") return "t";
    if (next == "d_z\\") return "d";
    static constexpr std::string_view kDoubled[] = {"k",   "g", "t", "d", "p",   "b", "s",
                                                    "s\\", "z", "h", "C", "p\\", "v"};
    if (std::find(std::begin(kDoubled), std::end(kDoubled), next) != std::end(kDoubled))
        return next;
    // A glottal stop, for っ at the end of a phrase or before a sound not listed above, such as a
    // vowel, m or r`.
    return "?";
}

}  // namespace

// っ, ゕ and ゖ are left out on purpose: っ has its own branch in ReadAccentPhrase, and the other two
// are table entries that stand alone. The katakana cases serve callers that have not gone through
// ToHiragana.
bool IsSmallKana(char32_t c) {
    switch (c) {
        case U'ぁ':
        case U'ぃ':
        case U'ぅ':
        case U'ぇ':
        case U'ぉ':
        case U'ゃ':
        case U'ゅ':
        case U'ょ':
        case U'ゎ':
        case U'ァ':
        case U'ィ':
        case U'ゥ':
        case U'ェ':
        case U'ォ':
        case U'ャ':
        case U'ュ':
        case U'ョ':
        case U'ヮ':
            return true;
        default:
            return false;
    }
}

std::span<const MoraEntry> MoraTable() { return kTable; }

// Needs pos < s.size() and valid UTF-8; pos is left on the next character. For E3 81 82 the lead
// byte gives 3 with two bytes to come, then 0xC1, then 0x3042. A sequence cut off by the end of s
// stops there instead of reading past it.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++pos;
    for (; extra > 0 && pos < s.size(); --extra, ++pos)
        c = (c << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    return c;
}

// "_j" marks palatalisation in the table (k _j a), so it must not be taken for a pause although it
// starts with an underscore.
bool IsPausePhoneme(std::string_view m) { return m.empty() || (m[0] == '_' && m != "_j"); }

int ReadAccentPhrase(std::string_view word, AccentPhrase& phrase) {
    // Starts from an empty phrase whatever the caller passed in. After an error it holds the morae
    // read so far, so the status has to be checked before it is used.
    phrase = AccentPhrase{};
    std::vector<Mora>& morae = phrase.morae;
    // The last mora read from the table, which a small kana may combine with or a repeat
    // mark repeat: cleared by ん, っ and ー.
    std::u32string last;
    bool marked = false;
    for (size_t pos = 0; pos < word.size();) {
        const char32_t raw = NextCodePoint(word, pos);
        if (raw == '\'') {
            // The accent is the number of morae read so far: さ'んぷん gives 1, and しゃ' also gives 1
            // because the pair is one mora. Only the first mark counts, and one before any mora
            // sets no accent.
            if (!marked && !morae.empty()) phrase.accent = static_cast<int>(morae.size());
            marked = true;
            continue;
        }
        // ヷ arrives as ゔ and ぁ: the first is pushed as v u, then the second combines with it into
        // the single mora v a.
        for (const char32_t c : ToHiragana(raw)) {
            if (IsSmallKana(c)) {
                const MoraEntry* entry = last.empty() ? nullptr : Find(ToUtf8(last + c));
                if (entry) {
                    last += c;
                    // Replaces the mora instead of adding one: き followed by ゃ stays one mora, now
                    // k _j a.
                    morae.back() = Mora{ToUtf8(last), Split(entry->phonemes)};
                    continue;
                }
                // A small vowel that does not combine may still lengthen the same vowel, as in ねぇ,
                // and is then a mora of its own. かぃ is refused. The test for empty phonemes covers
                // a preceding っ or ん, which have no sound yet.
                const std::string_view vowel = SmallVowel(c);
                if (vowel.empty() || morae.empty() || morae.back().phonemes.empty() ||
                    morae.back().phonemes.back() != vowel || !IsVowel(vowel))
                    return AQUESTALKDA_E_NOTATION;
                morae.push_back(Mora{Utf8(c), {std::string(vowel)}});
                last.clear();
            } else if (c == kChoon) {
                if (morae.empty() || morae.back().phonemes.empty() ||
                    !IsVowel(morae.back().phonemes.back()))
                    return AQUESTALKDA_E_NOTATION;
                // The long mark repeats the vowel before it as a further mora, so ラー is r` a and
                // a, and a second ー adds one more.
                morae.push_back(Mora{Utf8(c), {morae.back().phonemes.back()}});
                last.clear();
            } else if (c == kSokuon || c == kHatsuon) {
                morae.push_back(Mora{Utf8(c), {}});  // placed once the next mora is known
                last.clear();
            } else if (c == kRepeat || c == kRepeatVoiced) {
                if (last.empty()) return AQUESTALKDA_E_NOTATION;
                // The repeat covers a combined mora whole, and ゞ voices its first kana: きゃゞ gives
                // きゃ ぎゃ. 'last' stays as it was, so かゝゝ is three か.
                std::u32string repeated = last;
                if (c == kRepeatVoiced) {
                    if (const char32_t v = Voiced(repeated[0])) repeated[0] = v;
                }
                const MoraEntry* entry = Find(ToUtf8(repeated));
                // Voicing can lead to a pair the table lacks, as つぁ to づぁ; the plain sound is used
                // then. This second lookup always succeeds, because 'last' is only ever set to
                // kana found in the table.
                if (!entry) entry = Find(ToUtf8(last));
                morae.push_back(Mora{ToUtf8(repeated), Split(entry->phonemes)});
            } else if (c == U'う' && !morae.empty() && !morae.back().phonemes.empty() &&
                       morae.back().phonemes.back() == "o") {
                // This has to come before the table lookup, which would give u. In しゅうりょう the
                // first う follows u and is read from the table; the second follows the o of りょ and
                // becomes o.
                morae.push_back(Mora{Utf8(c), {"o"}});  // おう is a long お: しゅうりょう
                // Keeping う here lets a small kana still combine with it: in おうぃ the long o is
                // replaced by w i.
                last = c;
            } else if (const MoraEntry* entry = Find(Utf8(c))) {
                morae.push_back(Mora{std::string(entry->kana), Split(entry->phonemes)});
                last = c;
            } else {
                return AQUESTALKDA_E_NOTATION;
            }
        }
    }
    // っ and ん take their sound from the mora after them.
    for (size_t i = morae.size(); i-- > 0;) {
        Mora& m = morae[i];
        if (!m.phonemes.empty()) continue;
        // Going backwards means the following mora already has its phonemes, even when it is
        // itself っ or ん; front() on an empty list would be undefined. In さんぷん the last ん sees
        // nothing and becomes N\, the earlier one sees p and becomes m.
        const std::string next = i + 1 < morae.size() ? morae[i + 1].phonemes.front() : "";
        m.phonemes.emplace_back(m.kana == Utf8(kSokuon) ? SokuonBefore(next) : HatsuonBefore(next));
    }
    return AQUESTALKDA_OK;
}

// Stops at the first phrase that fails, which is then the last element of 'words'. Two spaces in a
// row give an empty phrase between them; a trailing space adds none.
int ReadAccentPhrases(std::string_view kana, std::vector<AccentPhrase>& words) {
    words.clear();
    while (!kana.empty()) {
        const size_t space = kana.find(' ');
        if (const int status = ReadAccentPhrase(kana.substr(0, space), words.emplace_back());
            status != AQUESTALKDA_OK)
            return status;
        kana.remove_prefix(space == std::string_view::npos ? kana.size() : space + 1);
    }
    return AQUESTALKDA_OK;
}

// One flag per mora, in the same order. For four morae, accent 0 gives low high high high, accent
// 3 gives low high high low, and accent 1 high low low low.
std::vector<bool> HighMorae(const AccentPhrase& phrase) {
    const size_t n = phrase.morae.size();
    std::vector<bool> high(n, false);
    // The loop below never touches the first mora, so an accent on it must be handled here.
    if (phrase.accent == 1) {
        if (n > 0) high[0] = true;
        return high;
    }
    for (size_t i = 1; i < n; ++i)
        high[i] = phrase.accent == 0 || static_cast<int>(i) < phrase.accent;
    return high;
}

std::string PhonemeInput(const std::vector<AccentPhrase>& words) {
    // eSpeak NG reads text between double square brackets as phoneme mnemonics instead of
    // spelling.
    std::string input = "[[";
    for (const AccentPhrase& word : words) {
        // A size above 2 means something already follows the brackets, so no space comes first.
        // Phonemes within a phrase are joined without a gap: か and きゃ as two phrases give [[ka
        // k_ja]].
        if (input.size() > 2) input += ' ';
        for (const Mora& m : word.morae)
            for (const std::string& p : m.phonemes) input += p;
    }
    input += "]]";
    return input;
}

}  // namespace aqtda
