#include "aquestalkda/Notation.h"

#include <algorithm>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Mora.h"
#include "platform/ShiftJis.h"

namespace aqtda {
namespace {

constexpr std::string_view kOnes[] = {"",   "いち", "に",   "さん", "よん",
                                      "ご", "ろく", "なな", "はち", "きゅう"};

enum class Counter { kFun, kByo, kJikan, kOther };

Counter CounterKind(std::string_view counter) {
    if (counter == "ふん" || counter == "ぷん") return Counter::kFun;
    if (counter == "びょう" || counter == "びょー") return Counter::kByo;
    if (counter == "じかん") return Counter::kJikan;
    return Counter::kOther;
}

// Where each mora of 'kana' ends (byte offsets), and whether it is one that cannot carry
// the accent: ん, っ, ー, or the second half of a long vowel (じゅう, こう).
struct MoraEnd {
    size_t end;
    bool special;
};
std::vector<MoraEnd> MoraEnds(std::string_view kana) {
    std::vector<MoraEnd> morae;
    char32_t vowelBefore = 0;  // the vowel the mora before ends in: 'u', 'o' or another
    for (size_t pos = 0; pos < kana.size();) {
        const size_t at = pos;
        const char32_t c = NextCodePoint(kana, pos);
        if (IsSmallKana(c) && !morae.empty()) {
            morae.back().end = pos;
            vowelBefore = (c == U'ゅ' || c == U'ュ') ? 'u' : (c == U'ょ' || c == U'ョ') ? 'o' : 0;
            continue;
        }
        const bool special =
            c == U'ん' || c == U'ン' || c == U'っ' || c == U'ッ' || c == U'ー' ||
            ((c == U'う' || c == U'ウ') && (vowelBefore == 'u' || vowelBefore == 'o'));
        morae.push_back(MoraEnd{pos, special});
        const std::string_view k = kana.substr(at, pos - at);
        static constexpr std::string_view kU[] = {"う", "く", "す", "つ", "ぬ", "ふ", "む",
                                                  "ゆ", "る", "ぐ", "ず", "づ", "ぶ", "ぷ"};
        static constexpr std::string_view kO[] = {"お", "こ", "そ", "と", "の", "ほ", "も", "よ",
                                                  "ろ", "ご", "ぞ", "ど", "ぼ", "ぽ", "ロ"};
        vowelBefore = std::find(std::begin(kU), std::end(kU), k) != std::end(kU)   ? 'u'
                      : std::find(std::begin(kO), std::end(kO), k) != std::end(kO) ? 'o'
                                                                                   : 0;
        if (special) vowelBefore = 0;
    }
    return morae;
}

// The counters' Tokyo accent, where the caller's counter carries no mark of its own: 分 and
// 秒 fall after the numeral's last mora (ご'ふん, じゅうろ'くびょう), moved back off a mora
// that cannot carry it (さ'んぷん, い'っぷん, きゅ'うびょう); 時間 falls after じ
// (よじ'かん). Returns the byte offset after which the mark stands, or npos for none.
size_t CounterAccent(std::string_view reading, size_t counterBytes, Counter kind) {
    const std::string_view numeral = reading.substr(0, reading.size() - counterBytes);
    const std::vector<MoraEnd> morae = MoraEnds(numeral);
    if (morae.empty()) return std::string::npos;
    switch (kind) {
        case Counter::kFun:
        case Counter::kByo: {
            size_t m = morae.size() - 1;
            while (m > 0 && morae[m].special) --m;
            return morae[m].end;
        }
        case Counter::kJikan:
            return numeral.size() + std::string_view("じ").size();
        case Counter::kOther:
            break;
    }
    return std::string::npos;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Reads 0..9999; 'last' says the group ends the number, where the counter shapes the ones.
std::string Below10000(unsigned n, bool last, Counter counter) {
    const unsigned thousands = n / 1000, hundreds = n / 100 % 10, tens = n / 10 % 10, ones = n % 10;
    std::string s;
    if (thousands == 1) {
        s += "せん";
    } else if (thousands == 3) {
        s += "さんぜん";
    } else if (thousands == 8) {
        s += "はっせん";
    } else if (thousands > 0) {
        s += kOnes[thousands];
        s += "せん";
    }
    if (hundreds == 1) {
        s += "ひゃく";
    } else if (hundreds == 3) {
        s += "さんびゃく";
    } else if (hundreds == 6) {
        s += "ろっぴゃく";
    } else if (hundreds == 8) {
        s += "はっぴゃく";
    } else if (hundreds > 0) {
        s += kOnes[hundreds];
        s += "ひゃく";
    }
    if (tens > 0) {
        if (tens > 1) s += kOnes[tens];
        s += "じゅう";
    }
    if (last && counter == Counter::kJikan && (ones == 4 || ones == 7 || ones == 9)) {
        s += ones == 4 ? "よ" : ones == 7 ? "しち" : "く";
    } else {
        s += kOnes[ones];
    }
    return s;
}

// ふん after a numeral: the numeral's last sound decides between ぷん and ふん, and a final
// ち, く or う is swallowed into a small っ.
std::string WithFun(std::string numeral) {
    struct Change {
        std::string_view tail, replacement;
    };
    static constexpr Change kChanges[] = {
        {"いち", "いっぷん"},     {"ろく", "ろっぷん"}, {"はち", "はっぷん"},
        {"じゅう", "じゅっぷん"}, {"ゃく", "ゃっぷん"}, {"ん", "んぷん"},
    };
    for (const Change& c : kChanges) {
        if (EndsWith(numeral, c.tail)) {
            numeral.resize(numeral.size() - c.tail.size());
            numeral += c.replacement;
            return numeral;
        }
    }
    return numeral + "ふん";
}

bool IsKana(char32_t c) {
    return (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E ||
           (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE);
}
bool IsAccentMark(char32_t c) { return c == '\'' || c == ';' || c == '+'; }
// Kana that belong to the mora before them, so a long word is never cut in front of them.
bool LeansBack(char32_t c) {
    return IsSmallKana(c) || c == U'ー' || c == U'ゝ' || c == U'ゞ' || c == U'ヽ' || c == U'ヾ';
}
bool IsBreak(char32_t c) {
    return c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x3000;
}

// Builds the script: phrases of words, cut at pauses and when they grow too long.
class ScriptBuilder {
public:
    explicit ScriptBuilder(Script& script) : script_(script) {}

    void Break() { pendingBreak_ = true; }

    void Add(std::string_view kana, size_t chars, bool leansBack = false) {
        commaLast_ = false;
        if (pendingBreak_) {
            pendingBreak_ = false;
            if (chars_ >= kMaxPhraseChars) {
                Flush();
            } else if (!text_.empty()) {
                text_ += ' ';
            }
        } else if (chars_ >= 2 * kMaxPhraseChars && !leansBack) {
            Flush();  // one endless word: cut it anyway
        }
        text_ += kana;
        chars_ += chars;
    }

    // An accent mark, kept after the kana it follows; one with no kana before it in its word
    // says nothing.
    void Mark() {
        if (pendingBreak_ || text_.empty()) return;
        const size_t space = text_.rfind(' ');
        if (text_.find('\'', space == std::string::npos ? 0 : space) == std::string::npos)
            text_ += '\'';  // the first mark of a word is the one that counts
    }

    void Pause(int ms, bool endsSentence) {
        Flush();
        if (script_.empty()) script_.push_back(Phrase{});
        script_.back().pauseMs += ms;
        if (endsSentence) script_.back().sentenceEnd = true;
        commaLast_ = !endsSentence;
        pendingBreak_ = false;
    }

    // The end of the text ends its sentence too, unless the text stops at a comma: then the
    // next text is the sentence's second half.
    void Finish() {
        Flush();
        if (!script_.empty() && !commaLast_) script_.back().sentenceEnd = true;
    }

private:
    void Flush() {
        if (text_.empty()) return;
        script_.push_back(Phrase{std::move(text_), 0});
        text_.clear();
        chars_ = 0;
    }

    Script& script_;
    std::string text_;
    size_t chars_ = 0;
    bool pendingBreak_ = false;
    bool commaLast_ = false;  // nothing spoken since the last "、"
};

// Reads "<NUMK VAL=n COUNTER=c>" from 'pos' (at '<'); on success 'pos' is past '>'.
bool ReadTag(std::string_view s, size_t& pos, std::string& reading) {
    const size_t close = s.find('>', pos);
    if (close == std::string_view::npos) return false;
    std::string_view body = s.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    constexpr std::string_view kName = "NUMK";
    if (body.substr(0, kName.size()) != kName) return false;
    body.remove_prefix(kName.size());

    bool haveValue = false, haveCounter = false;
    uint64_t value = 0;
    std::string counter;
    size_t mark = std::string::npos;  // where the counter's accent mark stands
    while (!body.empty()) {
        if (body[0] != ' ' && body[0] != '\t') return false;
        while (!body.empty() && (body[0] == ' ' || body[0] == '\t')) body.remove_prefix(1);
        if (body.empty()) break;
        const size_t end = body.find_first_of(" \t");
        std::string_view attr = body.substr(0, end);
        body.remove_prefix(attr.size());
        const size_t eq = attr.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = attr.substr(0, eq), val = attr.substr(eq + 1);
        if (key == "VAL" && !haveValue) {
            haveValue = true;
            if (val.empty()) return false;
            size_t significant = 0;
            for (char d : val) {
                if (d < '0' || d > '9') return false;
                if (significant > 0 || d != '0') ++significant;
                if (significant > 8) return false;
                value = value * 10 + static_cast<uint64_t>(d - '0');
            }
        } else if (key == "COUNTER" && !haveCounter) {
            haveCounter = true;
            for (size_t i = 0; i < val.size();) {
                const size_t at = i;
                const char32_t c = NextCodePoint(val, i);
                if (IsAccentMark(c)) {
                    // A mark before the counter's kana falls after the numeral.
                    if (c == '\'' && mark == std::string::npos) mark = counter.size();
                    continue;
                }
                if (!IsKana(c)) return false;
                counter.append(val.substr(at, i - at));
            }
            if (counter.empty()) return false;
        } else {
            return false;
        }
    }
    if (!haveValue) return false;
    reading = NumberReading(value, counter);
    // The counter ends the reading (its sound changes keep its length in bytes), so the
    // caller's mark keeps its place counted from the end; without one the counter's own
    // accent applies.
    const size_t at = mark != std::string::npos
                          ? reading.size() - (counter.size() - mark)
                          : CounterAccent(reading, counter.size(), CounterKind(counter));
    if (at != std::string::npos) reading.insert(at, "'");
    return true;
}

size_t CountChars(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

int Read(std::string_view text, ScriptBuilder& out) {
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] == '<') {
            std::string reading;
            if (!ReadTag(text, pos, reading)) return AQUESTALKDA_E_TAG;
            // A tag begins an accent phrase; kana written straight after it (です, お, に)
            // belong to that phrase, as particles and endings do.
            out.Break();
            out.Add(reading, CountChars(reading) - (reading.find('\'') != std::string::npos));
            continue;
        }
        const size_t at = pos;
        const char32_t c = NextCodePoint(text, pos);
        if (IsKana(c)) {
            out.Add(text.substr(at, pos - at), 1, LeansBack(c));
        } else if (c == '\'') {
            out.Mark();
        } else if (IsBreak(c)) {
            out.Break();
        } else if (c == 0x3001) {  // 、
            out.Pause(kCommaPauseMs, false);
        } else if (c == 0x3002) {  // 。
            out.Pause(kFullStopPauseMs, true);
        } else if (!IsAccentMark(c)) {
            return AQUESTALKDA_E_NOTATION;
        }
    }
    out.Finish();
    return AQUESTALKDA_OK;
}

}  // namespace

std::string NumberReading(uint64_t value, std::string_view counter) {
    if (value > kMaxNumber) value = kMaxNumber;
    const Counter kind = CounterKind(counter);
    std::string numeral;
    if (value == 0) {
        numeral = "ゼロ";
    } else {
        const auto man = static_cast<unsigned>(value / 10000);
        const auto rest = static_cast<unsigned>(value % 10000);
        if (man > 0) numeral = Below10000(man, false, kind) + "まん";
        numeral += Below10000(rest, true, kind);
    }
    if (kind == Counter::kFun) return WithFun(std::move(numeral));
    return numeral + std::string(counter);
}

int ReadNotation(std::string_view sjis, Script& script) {
    script.clear();
    if (sjis.size() > AQUESTALKDA_MAX_TEXT) return AQUESTALKDA_E_TOO_LONG;
    std::string utf8;
    if (!SjisToUtf8(sjis, utf8)) return AQUESTALKDA_E_ENCODING;
    ScriptBuilder builder(script);
    int status = Read(utf8, builder);
    std::vector<AccentPhrase> words;
    for (size_t i = 0; status == AQUESTALKDA_OK && i < script.size(); ++i)
        status = ReadAccentPhrases(script[i].kana, words);
    if (status != AQUESTALKDA_OK) script.clear();
    return status;
}

}  // namespace aqtda
