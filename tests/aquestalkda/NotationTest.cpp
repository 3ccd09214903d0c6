/*
 * Checks how notation text becomes speakable kana, from two sides. NumberReading is called
 * directly with a number and a counter, and its plain reading is compared with tables written out
 * by hand. ReadNotation gets whole Shift_JIS texts, and its Script of phrases, pauses and sentence
 * ends is compared exactly, or its status where the text is refused. Expectations are written in
 * UTF-8, so the helper Read converts the input, while tests of malformed bytes call ReadNotation
 * themselves. The tests share no state and can run in any order; no sound is synthesised here.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Notation.h"
#include "platform/ShiftJis.h"
#include "tests/aquestalkda/ScriptCheck.h"

namespace aqtda {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of Phrase. Without it a failed Script comparison would not show the phrases in this readable
// form, such as {あ, 0, end}.
void PrintTo(const Phrase& p, std::ostream* os) {
    *os << '{' << p.kana << ", " << p.pauseMs << (p.sentenceEnd ? ", end" : "") << '}';
}
}  // namespace aqtda

using aqtda::NumberReading;
using aqtda::Phrase;
using aqtda::ReadNotation;
using aqtda::Script;

namespace {

// A wrong status is reported with the text but does not stop the test, so the caller still gets
// whatever script was filled in and its own comparison runs too.
Script Read(const std::string& utf8, int expectedStatus = AQUESTALKDA_OK) {
    Script script;
    EXPECT_EQ(ReadNotation(Utf8ToSjis(utf8), script), expectedStatus) << utf8;
    return script;
}

// Joins the phrases with nothing between them, so pauses, sentence ends and the places where
// phrases were split are not visible in the result. Spaces that remain are those inside a phrase's
// kana.
std::string AllKana(const Script& script) {
    std::string all;
    for (const Phrase& p : script) all += p.kana;
    return all;
}

}  // namespace

// The readings carry no accent mark: NumberReading gives bare kana, and the marks seen in the
// ReadNotation tests come on top of that.
TEST(NumberReadingTest, ZeroToNinetyNineWithEachCounter) {
    struct Row {
        int n;
        const char *fun, *jikan, *byo;
    };
    // The same digit can be read differently before each counter: 4 is よん in よんぷん and よんびょー but よ
    // in よじかん, and 7 is しち only before じかん. The counter changes as well, ふん turning into ぷん after
    // 1, 3, 4, 6, 8 and 10. Only the end of the numeral is affected: 44 with じかん is よんじゅうよじかん, its
    // tens still よん.
    static const Row kRows[] = {
        {0, "ゼロふん", "ゼロじかん", "ゼロびょー"},
        {1, "いっぷん", "いちじかん", "いちびょー"},
        {2, "にふん", "にじかん", "にびょー"},
        {3, "さんぷん", "さんじかん", "さんびょー"},
        {4, "よんぷん", "よじかん", "よんびょー"},
        {5, "ごふん", "ごじかん", "ごびょー"},
        {6, "ろっぷん", "ろくじかん", "ろくびょー"},
        {7, "ななふん", "しちじかん", "ななびょー"},
        {8, "はっぷん", "はちじかん", "はちびょー"},
        {9, "きゅうふん", "くじかん", "きゅうびょー"},
        {10, "じゅっぷん", "じゅうじかん", "じゅうびょー"},
        {11, "じゅういっぷん", "じゅういちじかん", "じゅういちびょー"},
        {12, "じゅうにふん", "じゅうにじかん", "じゅうにびょー"},
        {13, "じゅうさんぷん", "じゅうさんじかん", "じゅうさんびょー"},
        {14, "じゅうよんぷん", "じゅうよじかん", "じゅうよんびょー"},
        {15, "じゅうごふん", "じゅうごじかん", "じゅうごびょー"},
        {16, "じゅうろっぷん", "じゅうろくじかん", "じゅうろくびょー"},
        {17, "じゅうななふん", "じゅうしちじかん", "じゅうななびょー"},
        {18, "じゅうはっぷん", "じゅうはちじかん", "じゅうはちびょー"},
        {19, "じゅうきゅうふん", "じゅうくじかん", "じゅうきゅうびょー"},
        {20, "にじゅっぷん", "にじゅうじかん", "にじゅうびょー"},
        {21, "にじゅういっぷん", "にじゅういちじかん", "にじゅういちびょー"},
        {22, "にじゅうにふん", "にじゅうにじかん", "にじゅうにびょー"},
        {23, "にじゅうさんぷん", "にじゅうさんじかん", "にじゅうさんびょー"},
        {24, "にじゅうよんぷん", "にじゅうよじかん", "にじゅうよんびょー"},
        {25, "にじゅうごふん", "にじゅうごじかん", "にじゅうごびょー"},
        {26, "にじゅうろっぷん", "にじゅうろくじかん", "にじゅうろくびょー"},
        {27, "にじゅうななふん", "にじゅうしちじかん", "にじゅうななびょー"},
        {28, "にじゅうはっぷん", "にじゅうはちじかん", "にじゅうはちびょー"},
        {29, "にじゅうきゅうふん", "にじゅうくじかん", "にじゅうきゅうびょー"},
        {30, "さんじゅっぷん", "さんじゅうじかん", "さんじゅうびょー"},
        {31, "さんじゅういっぷん", "さんじゅういちじかん", "さんじゅういちびょー"},
        {32, "さんじゅうにふん", "さんじゅうにじかん", "さんじゅうにびょー"},
        {33, "さんじゅうさんぷん", "さんじゅうさんじかん", "さんじゅうさんびょー"},
        {34, "さんじゅうよんぷん", "さんじゅうよじかん", "さんじゅうよんびょー"},
        {35, "さんじゅうごふん", "さんじゅうごじかん", "さんじゅうごびょー"},
        {36, "さんじゅうろっぷん", "さんじゅうろくじかん", "さんじゅうろくびょー"},
        {37, "さんじゅうななふん", "さんじゅうしちじかん", "さんじゅうななびょー"},
        {38, "さんじゅうはっぷん", "さんじゅうはちじかん", "さんじゅうはちびょー"},
        {39, "さんじゅうきゅうふん", "さんじゅうくじかん", "さんじゅうきゅうびょー"},
        {40, "よんじゅっぷん", "よんじゅうじかん", "よんじゅうびょー"},
        {41, "よんじゅういっぷん", "よんじゅういちじかん", "よんじゅういちびょー"},
        {42, "よんじゅうにふん", "よんじゅうにじかん", "よんじゅうにびょー"},
        {43, "よんじゅうさんぷん", "よんじゅうさんじかん", "よんじゅうさんびょー"},
        {44, "よんじゅうよんぷん", "よんじゅうよじかん", "よんじゅうよんびょー"},
        {45, "よんじゅうごふん", "よんじゅうごじかん", "よんじゅうごびょー"},
        {46, "よんじゅうろっぷん", "よんじゅうろくじかん", "よんじゅうろくびょー"},
        {47, "よんじゅうななふん", "よんじゅうしちじかん", "よんじゅうななびょー"},
        {48, "よんじゅうはっぷん", "よんじゅうはちじかん", "よんじゅうはちびょー"},
        {49, "よんじゅうきゅうふん", "よんじゅうくじかん", "よんじゅうきゅうびょー"},
        {50, "ごじゅっぷん", "ごじゅうじかん", "ごじゅうびょー"},
        {51, "ごじゅういっぷん", "ごじゅういちじかん", "ごじゅういちびょー"},
        {52, "ごじゅうにふん", "ごじゅうにじかん", "ごじゅうにびょー"},
        {53, "ごじゅうさんぷん", "ごじゅうさんじかん", "ごじゅうさんびょー"},
        {54, "ごじゅうよんぷん", "ごじゅうよじかん", "ごじゅうよんびょー"},
        {55, "ごじゅうごふん", "ごじゅうごじかん", "ごじゅうごびょー"},
        {56, "ごじゅうろっぷん", "ごじゅうろくじかん", "ごじゅうろくびょー"},
        {57, "ごじゅうななふん", "ごじゅうしちじかん", "ごじゅうななびょー"},
        {58, "ごじゅうはっぷん", "ごじゅうはちじかん", "ごじゅうはちびょー"},
        {59, "ごじゅうきゅうふん", "ごじゅうくじかん", "ごじゅうきゅうびょー"},
        {60, "ろくじゅっぷん", "ろくじゅうじかん", "ろくじゅうびょー"},
        {61, "ろくじゅういっぷん", "ろくじゅういちじかん", "ろくじゅういちびょー"},
        {62, "ろくじゅうにふん", "ろくじゅうにじかん", "ろくじゅうにびょー"},
        {63, "ろくじゅうさんぷん", "ろくじゅうさんじかん", "ろくじゅうさんびょー"},
        {64, "ろくじゅうよんぷん", "ろくじゅうよじかん", "ろくじゅうよんびょー"},
        {65, "ろくじゅうごふん", "ろくじゅうごじかん", "ろくじゅうごびょー"},
        {66, "ろくじゅうろっぷん", "ろくじゅうろくじかん", "ろくじゅうろくびょー"},
        {67, "ろくじゅうななふん", "ろくじゅうしちじかん", "ろくじゅうななびょー"},
        {68, "ろくじゅうはっぷん", "ろくじゅうはちじかん", "ろくじゅうはちびょー"},
        {69, "ろくじゅうきゅうふん", "ろくじゅうくじかん", "ろくじゅうきゅうびょー"},
        {70, "ななじゅっぷん", "ななじゅうじかん", "ななじゅうびょー"},
        {71, "ななじゅういっぷん", "ななじゅういちじかん", "ななじゅういちびょー"},
        {72, "ななじゅうにふん", "ななじゅうにじかん", "ななじゅうにびょー"},
        {73, "ななじゅうさんぷん", "ななじゅうさんじかん", "ななじゅうさんびょー"},
        {74, "ななじゅうよんぷん", "ななじゅうよじかん", "ななじゅうよんびょー"},
        {75, "ななじゅうごふん", "ななじゅうごじかん", "ななじゅうごびょー"},
        {76, "ななじゅうろっぷん", "ななじゅうろくじかん", "ななじゅうろくびょー"},
        {77, "ななじゅうななふん", "ななじゅうしちじかん", "ななじゅうななびょー"},
        {78, "ななじゅうはっぷん", "ななじゅうはちじかん", "ななじゅうはちびょー"},
        {79, "ななじゅうきゅうふん", "ななじゅうくじかん", "ななじゅうきゅうびょー"},
        {80, "はちじゅっぷん", "はちじゅうじかん", "はちじゅうびょー"},
        {81, "はちじゅういっぷん", "はちじゅういちじかん", "はちじゅういちびょー"},
        {82, "はちじゅうにふん", "はちじゅうにじかん", "はちじゅうにびょー"},
        {83, "はちじゅうさんぷん", "はちじゅうさんじかん", "はちじゅうさんびょー"},
        {84, "はちじゅうよんぷん", "はちじゅうよじかん", "はちじゅうよんびょー"},
        {85, "はちじゅうごふん", "はちじゅうごじかん", "はちじゅうごびょー"},
        {86, "はちじゅうろっぷん", "はちじゅうろくじかん", "はちじゅうろくびょー"},
        {87, "はちじゅうななふん", "はちじゅうしちじかん", "はちじゅうななびょー"},
        {88, "はちじゅうはっぷん", "はちじゅうはちじかん", "はちじゅうはちびょー"},
        {89, "はちじゅうきゅうふん", "はちじゅうくじかん", "はちじゅうきゅうびょー"},
        {90, "きゅうじゅっぷん", "きゅうじゅうじかん", "きゅうじゅうびょー"},
        {91, "きゅうじゅういっぷん", "きゅうじゅういちじかん", "きゅうじゅういちびょー"},
        {92, "きゅうじゅうにふん", "きゅうじゅうにじかん", "きゅうじゅうにびょー"},
        {93, "きゅうじゅうさんぷん", "きゅうじゅうさんじかん", "きゅうじゅうさんびょー"},
        {94, "きゅうじゅうよんぷん", "きゅうじゅうよじかん", "きゅうじゅうよんびょー"},
        {95, "きゅうじゅうごふん", "きゅうじゅうごじかん", "きゅうじゅうごびょー"},
        {96, "きゅうじゅうろっぷん", "きゅうじゅうろくじかん", "きゅうじゅうろくびょー"},
        {97, "きゅうじゅうななふん", "きゅうじゅうしちじかん", "きゅうじゅうななびょー"},
        {98, "きゅうじゅうはっぷん", "きゅうじゅうはちじかん", "きゅうじゅうはちびょー"},
        {99, "きゅうじゅうきゅうふん", "きゅうじゅうくじかん", "きゅうじゅうきゅうびょー"},
    };
    for (const Row& r : kRows) {
        EXPECT_EQ(NumberReading(r.n, "ふん"), r.fun) << r.n;
        EXPECT_EQ(NumberReading(r.n, "じかん"), r.jikan) << r.n;
        EXPECT_EQ(NumberReading(r.n, "びょー"), r.byo) << r.n;
    }
}

TEST(NumberReadingTest, LargerNumbersAndOtherCounters) {
    struct Case {
        uint64_t n;
        const char* counter;
        const char* reading;
    };
    // A leading one is silent in 100 and 1000 but spoken in 10000, hence ひゃっぷん and せんぷん beside
    // いちまんぷん. 40007 splits into 4 before まん and 7 before じかん, so the 4 stays よん while the 7
    // becomes しち. An empty counter gives the bare numeral, びょう reads like びょー, and かい leaves the
    // numeral as it is.
    static const Case kCases[] = {
        {100, "ふん", "ひゃっぷん"},
        {300, "ふん", "さんびゃっぷん"},
        {600, "", "ろっぴゃく"},
        {800, "", "はっぴゃく"},
        {1000, "ふん", "せんぷん"},
        {3000, "", "さんぜん"},
        {8000, "", "はっせん"},
        {10000, "ふん", "いちまんぷん"},
        {1234, "", "せんにひゃくさんじゅうよん"},
        {40007, "じかん", "よんまんしちじかん"},
        {99999999, "",
         "きゅうせんきゅうひゃくきゅうじゅうきゅうまんきゅうせんきゅうひゃくきゅうじゅうきゅう"},
        {7, "びょう", "ななびょう"},
        {3, "かい", "さんかい"},
    };
    for (const Case& c : kCases) EXPECT_EQ(NumberReading(c.n, c.counter), c.reading) << c.n;
}

// The phrases the timer speaks, read into phrases and pauses: every tag begins an accent
// phrase that what is written straight after it joins, and its counter falls where a Tokyo
// speaker's does.
TEST(ReadNotationTest, TimerPhrases) {
    // Expected pauses are built from the header's constants, so changing a pause length there does
    // not break these cases; only the number and kind of marks is fixed here.
    constexpr int kComma = aqtda::kCommaPauseMs, kStop = aqtda::kFullStopPauseMs;
    // A pause mark ends a Phrase, whereas "/" and the start of a tag only leave a space inside
    // one. The two commas of "、、/" add up to a single pause of 2 * kComma, and "+" vanishes, so
    // のこり and じ'かん run together.
    EXPECT_EQ(Read("すたーとから、しゅうりょうまでのこり+じ'かんわ、、/<NUMK VAL=01 "
                   "COUNTER=じ'かん><NUMK VAL=02 COUNTER=ふん>/<NUMK VAL=16 COUNTER=びょー>です。"),
              (Script{{"すたーとから", kComma},
                      {"しゅうりょうまでのこりじ'かんわ", 2 * kComma},
                      {"いちじ'かん に'ふん じゅうろく'びょーです", kStop, true}}));
    // The first tag follows わ without a "/" and still gets its space, and the "//" after the last
    // tag yields one space, not two.
    EXPECT_EQ(
        Read("ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 "
             "COUNTER=ふん>//に'なります。"),
        (Script{{"ま'もなく のこりじかんわ ゼロじ'かん さ'んぷん に'なります", kStop, true}}));
    // The caller's own mark after the counter's is the second in its word: it says nothing.
    EXPECT_EQ(Read("<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=05 COUNTER=ふん>/<NUMK VAL=42 "
                   "COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。"),
              (Script{{"ゼロじ'かん ご'ふん よんじゅうに'びょーお", kComma},
                      {"の'こして しゅうりょうさせ'ました", kStop, true}}));
    // ";" leaves no trace in the kana. A text that ends without a pause mark closes its sentence
    // anyway, with a pause of 0.
    EXPECT_EQ(Read("ま';もなく/しゅうりょうします"),
              (Script{{"ま'もなく しゅうりょうします", 0, true}}));
    // The pause phrase stops at a comma: its sentence goes on in the text handed over next.
    EXPECT_EQ(Read("いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、"),
              (Script{{"いち'じ ていし' しま'した", kStop, true},
                      {"りすたーと", kComma},
                      {"ちぇっく ぼっくすの", kComma}}));
    for (const char* text : {"ちぇっく/おはずすと、/しゅー/りょー、/できます",
                             "ちぇっく/おいれると、/りすたーと、/できます",
                             "しゅうりょう/しまし'た。/おつかれさまで'した。",
                             "りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/"}) {
        const Script script = Read(text);
        EXPECT_FALSE(script.empty()) << text;
        // These texts are held to the general rules of ScriptProblem instead of an exact script;
        // an empty string means it found nothing to object to.
        EXPECT_EQ(ScriptProblem(script), "") << text;
    }
}

// The accent the counters take when the caller gives none: 分 and 秒 fall after the
// numeral's last mora, or the mora before it where that one is ん, っ or a long vowel's
// second half; 時間 falls after じ. A mark in the counter is the caller's and wins.
TEST(ReadNotationTest, CounterAccents) {
    struct Case {
        const char *tag, *word;
    };
    // For 3 the numeral ends in ん, so the mark moves back one mora and gives さ'んぷん. For 9 it
    // passes the う of きゅう but stays behind the small ゅ, which belongs to the mora き begins:
    // きゅ'うふん. The caller's mark keeps its place even when the counter's sound changes, as in ふ'ん
    // becoming ぷ'ん. かい and a missing counter get no mark at all.
    static const Case kCases[] = {
        {"<NUMK VAL=0 COUNTER=ふん>", "ゼロ'ふん"},
        {"<NUMK VAL=1 COUNTER=ふん>", "い'っぷん"},
        {"<NUMK VAL=2 COUNTER=ふん>", "に'ふん"},
        {"<NUMK VAL=3 COUNTER=ふん>", "さ'んぷん"},
        {"<NUMK VAL=4 COUNTER=ふん>", "よ'んぷん"},
        {"<NUMK VAL=5 COUNTER=ふん>", "ご'ふん"},
        {"<NUMK VAL=9 COUNTER=ふん>", "きゅ'うふん"},
        {"<NUMK VAL=10 COUNTER=ふん>", "じゅ'っぷん"},
        {"<NUMK VAL=15 COUNTER=ふん>", "じゅうご'ふん"},
        {"<NUMK VAL=20 COUNTER=ふん>", "にじゅ'っぷん"},
        {"<NUMK VAL=23 COUNTER=ふん>", "にじゅうさ'んぷん"},
        {"<NUMK VAL=59 COUNTER=ふん>", "ごじゅうきゅ'うふん"},
        {"<NUMK VAL=100 COUNTER=ふん>", "ひゃ'っぷん"},
        {"<NUMK VAL=6 COUNTER=びょー>", "ろく'びょー"},
        {"<NUMK VAL=10 COUNTER=びょー>", "じゅ'うびょー"},
        {"<NUMK VAL=42 COUNTER=びょう>", "よんじゅうに'びょう"},
        {"<NUMK VAL=4 COUNTER=じかん>", "よじ'かん"},
        {"<NUMK VAL=23 COUNTER=じかん>", "にじゅうさんじ'かん"},
        {"<NUMK VAL=3 COUNTER=ふ'ん>", "さんぷ'ん"},
        {"<NUMK VAL=3 COUNTER='ふん>", "さん'ぷん"},  // before the counter: after the numeral
        {"<NUMK VAL=7 COUNTER=じか'ん>", "しちじか'ん"},
        {"<NUMK VAL=3 COUNTER=かい>", "さんかい"},
        {"<NUMK VAL=3>", "さん"},
    };
    for (const Case& c : kCases) EXPECT_EQ(AllKana(Read(c.tag)), c.word) << c.tag;
}

// What follows a tag up to the next "/", pause or tag belongs to the tag's accent phrase.
TEST(ReadNotationTest, TextAfterATagJoinsItsPhrase) {
    EXPECT_EQ(AllKana(Read("<NUMK VAL=16 COUNTER=びょー>です")), "じゅうろく'びょーです");
    // The に written straight after the tag joins its word, and the "/" then ends that word. In the
    // next case the "/" comes first, so に stands alone.
    EXPECT_EQ(AllKana(Read("<NUMK VAL=3 COUNTER=ふん>に/なる")), "さ'んぷんに なる");
    EXPECT_EQ(AllKana(Read("<NUMK VAL=3 COUNTER=ふん>/に")), "さ'んぷん に");
    // A tag starts a new accent phrase both after plain kana and directly after another tag, so
    // two spaces appear although no "/" was written.
    EXPECT_EQ(AllKana(Read("あと<NUMK VAL=3 COUNTER=ふん><NUMK VAL=2 COUNTER=びょー>")),
              "あと さ'んぷん に'びょー");
    // Without an accent of its own, the tag's phrase takes the one written after it.
    EXPECT_EQ(AllKana(Read("<NUMK VAL=3 COUNTER=かい>め'")), "さんかいめ'");
}

TEST(ReadNotationTest, EdgesOfTheText) {
    // An empty text is accepted, not refused: the status is OK and the script has no phrases.
    EXPECT_EQ(Read(""), Script{});
    // Separators alone, among them an ideographic space, produce no phrase either.
    EXPECT_EQ(Read("/ 　/"), Script{});
    // A pause with nothing before it is kept as a phrase with empty kana, so code that walks a
    // Script must expect such entries.
    EXPECT_EQ(Read("、あ"), (Script{{"", aqtda::kCommaPauseMs}, {"あ", 0, true}}));
    // A closing comma leaves sentenceEnd false and adds no empty phrase behind it.
    EXPECT_EQ(Read("あ、"), (Script{{"あ", aqtda::kCommaPauseMs}}));
    EXPECT_EQ(Read("あ。い、"),
              (Script{{"あ", aqtda::kFullStopPauseMs, true}, {"い", aqtda::kCommaPauseMs}}));
    EXPECT_EQ(Read("カタカナー"), (Script{{"カタカナー", 0, true}}));
    // Leading zeros do not count towards the size of the number: these thirteen digits are read as
    // 7, while the nine digits of 123456789 are refused in the next test.
    EXPECT_EQ(Read("<NUMK VAL=0000000000007>"), (Script{{"なな", 0, true}}));
    // Attributes may come in either order, separated by several spaces or a tab, and a space may
    // stand before the ">".
    EXPECT_EQ(Read("<NUMK  COUNTER=ふん\tVAL=1 >"), (Script{{"い'っぷん", 0, true}}));
}

TEST(ReadNotationTest, RefusesWhatItCannotSpeak) {
    struct Case {
        // Raw Shift_JIS bytes, not UTF-8, because the encoding cases are byte sequences that no
        // conversion from valid text would give.
        std::string sjis;
        int status;
    };
    // The status depends on where the fault lies. Bytes that form no character are an encoding
    // error, readable characters that are not kana or marks are a notation error, and faults
    // inside a tag are a tag error, even a kanji that would be a notation error outside one. A
    // stray ">" counts as notation, but an extra "<" opens a tag and counts as a tag error.
    const std::vector<Case> cases = {
        {"\x82", AQUESTALKDA_E_ENCODING},          // lead byte without its trail byte
        {"\x82\xA0\x80", AQUESTALKDA_E_ENCODING},  // not a character of code page 932
        {"\xFF", AQUESTALKDA_E_ENCODING},
        {Utf8ToSjis("あ漢字"), AQUESTALKDA_E_NOTATION},
        {"123", AQUESTALKDA_E_NOTATION},
        {"abc", AQUESTALKDA_E_NOTATION},
        {Utf8ToSjis("あ>"), AQUESTALKDA_E_NOTATION},
        {Utf8ToSjis("ｱ"), AQUESTALKDA_E_NOTATION},  // half-width katakana
        {"<NUMK VAL=>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1x>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=-1>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=123456789>", AQUESTALKDA_E_TAG},
        {Utf8ToSjis("<NUMK COUNTER=ふん>"), AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1", AQUESTALKDA_E_TAG},
        {"<NUMKVAL=1>", AQUESTALKDA_E_TAG},
        {"<NUM VAL=1>", AQUESTALKDA_E_TAG},
        {"<numk val=1>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1 VAL=2>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1 SPEED=2>", AQUESTALKDA_E_TAG},
        {Utf8ToSjis("<NUMK VAL=1 COUNTER=分>"), AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1 COUNTER='>", AQUESTALKDA_E_TAG},
        {"<NUMK VAL=1 COUNTER=>", AQUESTALKDA_E_TAG},
        {"<<NUMK VAL=1>", AQUESTALKDA_E_TAG},
    };
    for (const Case& c : cases) {
        // Starts with a phrase already in the script, so the check below shows that a refusal
        // empties what the caller passed in and does not merely leave it untouched.
        Script script{{"stale", 1}};
        EXPECT_EQ(ReadNotation(c.sjis, script), c.status) << SjisToUtf8(c.sjis);
        EXPECT_TRUE(script.empty()) << SjisToUtf8(c.sjis);
    }
}

TEST(ReadNotationTest, LengthLimit) {
    std::string longest;
    // The limit counts bytes, not characters. あ takes two bytes in Shift_JIS, so half the limit in
    // kana fills it exactly.
    for (int i = 0; i < AQUESTALKDA_MAX_TEXT / 2; ++i) longest += "\x82\xA0";  // あ
    Script script;
    EXPECT_EQ(ReadNotation(longest, script), AQUESTALKDA_OK);
    // One more byte is too many even though "/" adds no sound. The script still holds the phrases
    // of the accepted call, so finding it empty afterwards shows that this refusal cleared it.
    EXPECT_EQ(ReadNotation(longest + "/", script), AQUESTALKDA_E_TOO_LONG);
    EXPECT_TRUE(script.empty());
}

// A long text reaches the synthesiser in pieces, cut between words where it can, and none
// of it is lost.
TEST(ReadNotationTest, LongTextsAreCut) {
    // The first text offers a word boundary after every third kana; the second has none, which
    // forces cuts inside a word.
    std::string words, endless;
    for (int i = 0; i < 100; ++i) words += "かきく/";
    for (int i = 0; i < 1000; ++i) endless += "あ";
    for (const std::string& text : {words, endless}) {
        const Script script = Read(text);
        ASSERT_GT(script.size(), 1u);
        std::string joined;
        for (const Phrase& p : script) {
            // size() counts bytes and a kana takes three in UTF-8, so the bound allows twice
            // kMaxPhraseChars kana plus four more.
            EXPECT_LE(p.kana.size(), 2 * aqtda::kMaxPhraseChars * 3 + 4 * 3);
            joined += p.kana;
        }
        std::string expected = text;
        // A "/" may have become a space or disappeared at a cut, so separators are removed from
        // both sides and only the kana and their order are compared.
        std::erase(expected, '/');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, expected);
    }
    EXPECT_EQ(AllKana(Read(words)).find("かき く"), std::string::npos);  // never within a word
    // An endless word is not cut in front of a kana that belongs to the mora before it.
    std::string leaning;
    // Both ゃ and ー lean on what stands before them, so the only allowed cut is in front of a き.
    // Every piece must therefore begin with one; rfind with position 0 tests just the start of the
    // string.
    for (int i = 0; i < 300; ++i) leaning += "きゃー";
    const Script script = Read(leaning);
    ASSERT_GT(script.size(), 1u);
    for (const Phrase& p : script) EXPECT_EQ(p.kana.rfind("き", 0), 0u) << p.kana;
}

// Random texts made of the notation's own pieces and of stray bytes: the reader never
// crashes, and whatever it accepts is kana only.
TEST(ReadNotationTest, RandomInput) {
    // The opening of a tag, its counter attribute and its ">" are separate pieces, so chance
    // builds complete tags, unfinished ones and tags within tags.
    static const std::vector<std::string> kPieces = {
        "あ",         "ー",       "カ",   "'",       "/",      ";", "+",  "、", "。", " ",
        "<NUMK VAL=", "COUNTER=", "ふん", "じ'かん", "びょー", ">", "12", "0",  "漢", "a"};
    // The seed is fixed and the standard defines the output of mt19937, so a failing text turns up
    // again on the next run. Adding a piece or another call to random() changes all the texts that
    // follow.
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            if (random() % 6 == 0) {
                // About one step in six adds a raw byte. If it is a Shift_JIS lead byte, it can
                // pair with the first byte of the next piece and shift how the rest is read.
                text.push_back(static_cast<char>(random() % 256));
            } else {
                text += Utf8ToSjis(kPieces[random() % kPieces.size()]);
            }
        }
        Script script;
        const int status = ReadNotation(text, script);
        if (status == AQUESTALKDA_OK) {
            ++accepted;
            // ASSERT leaves the test at the first bad round, so the log shows one offending text
            // and not thousands of repeats.
            ASSERT_EQ(ScriptProblem(script), "") << SjisToUtf8(text);
        } else {
            ASSERT_TRUE(script.empty());
            // The two bounds rely on the refusal codes lying between E_TOO_LONG and E_TAG; a new
            // refusal code numbered outside that range would fail here.
            ASSERT_GE(status, AQUESTALKDA_E_TOO_LONG);
            ASSERT_LE(status, AQUESTALKDA_E_TAG);
        }
    }
    EXPECT_GT(accepted, 100);  // the generator reaches the reader's accepting paths too
}
