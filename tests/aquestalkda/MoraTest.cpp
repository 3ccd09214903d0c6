// The morae as eSpeak NG speaks them: what the engine hands it for every kana, and the
// program's own phrases phoneme by phoneme.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Mora.h"
#include "aquestalkda/Notation.h"
#include "aquestalkda/Synth.h"
#include "platform/ShiftJis.h"

using aqtda::Synth;

namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += (all.empty() ? "" : " ") + p;
    return all;
}

// What eSpeak reports it spoke for a text of the notation, phrase after phrase, or the
// status of a text the engine refuses.
struct Heard {
    int status = AQUESTALKDA_OK;
    std::string phonemes;
    bool placed = true;  // every mora found where the engine put it
};

Heard Hear(const std::string& utf8) {
    Heard heard;
    aqtda::Script script;
    heard.status = aqtda::ReadNotation(Utf8ToSjis(utf8), script);
    std::vector<std::string> all;
    for (const aqtda::Phrase& phrase : script) {
        if (phrase.kana.empty()) continue;
        std::vector<int16_t> pcm;
        aqtda::SpeakTrace trace;
        EXPECT_TRUE(Synth::Instance().Speak(
            phrase.kana, 100, pcm, [] { return false; }, &trace))
            << utf8;
        EXPECT_FALSE(pcm.empty()) << utf8;
        all.insert(all.end(), trace.phonemes.begin(), trace.phonemes.end());
        if (trace.moraStarts.empty()) heard.placed = false;
    }
    heard.phonemes = Join(all);
    return heard;
}

}  // namespace

// eSpeak speaks each mora of the table with exactly the phonemes the table gives it.
TEST(MoraTest, EveryMoraOfTheTable) {
    ASSERT_TRUE(Synth::Instance().Ready());
    for (const aqtda::MoraEntry& entry : aqtda::MoraTable()) {
        // In katakana too; ゔ ゕ ゖ have no Shift_JIS form but ヴ ヵ ヶ have.
        std::string katakana(entry.kana);
        for (size_t i = 0; i + 2 < katakana.size(); i += 3) {
            char32_t c = ((katakana[i] & 0x0F) << 12) | ((katakana[i + 1] & 0x3F) << 6) |
                         (katakana[i + 2] & 0x3F);
            c += 0x60;
            katakana[i + 1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            katakana[i + 2] = static_cast<char>(0x80 | (c & 0x3F));
        }
        for (const std::string& text : {std::string(entry.kana), katakana}) {
            if (SjisToUtf8(Utf8ToSjis(text)) != text) continue;
            const Heard heard = Hear(text);
            EXPECT_EQ(heard.status, AQUESTALKDA_OK) << text;
            EXPECT_EQ(heard.phonemes, entry.phonemes) << text;
            EXPECT_TRUE(heard.placed) << text;
        }
    }
}

// The kana's sounds as a Japanese dictionary writes them, in IPA: a sample of every row of the
// table, written out here rather than taken from the table, so that a wrong consonant (ひ as
// h, ふ as f, し as s) is caught. Palatalisation before i is left to the vowel, as in a
// phonemic transcription; ず and づ are the fricative most speakers say between vowels.
// The table's phonemes and what eSpeak says it spoke must both come out as this reading.
TEST(MoraTest, EveryRowReadsAsTheKanaSound) {
    // eSpeak NG's mnemonics of the voice ja, as IPA.
    static const std::map<std::string, std::string> kIpa = {
        {"a", "a"},      {"i", "i"}, {"u", "ɯ"},      {"e", "e"}, {"o", "o"}, {"k", "k"},
        {"g", "ɡ"},      {"s", "s"}, {"s\\", "ɕ"},    {"z", "z"}, {"t", "t"}, {"t_s", "ts"},
        {"t_s\\", "tɕ"}, {"d", "d"}, {"d_z\\", "dʑ"}, {"n", "n"}, {"h", "h"}, {"C", "ç"},
        {"p\\", "ɸ"},    {"b", "b"}, {"p", "p"},      {"m", "m"}, {"j", "j"}, {"r`", "ɾ"},
        {"w", "w"},      {"v", "v"}, {"_j", "ʲ"},
    };
    const auto ipa = [](std::string_view phonemes) {
        std::string out;
        std::string_view rest = phonemes;
        while (!rest.empty()) {
            const size_t space = rest.find(' ');
            const auto it = kIpa.find(std::string(rest.substr(0, space)));
            out += it == kIpa.end() ? "<" + std::string(rest.substr(0, space)) + ">" : it->second;
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        }
        return out;
    };
    struct Reading {
        const char *kana, *ipa;
    };
    static const Reading kReadings[] = {
        {"あ", "a"},     {"い", "i"},     {"う", "ɯ"},     {"え", "e"},     {"お", "o"},
        {"か", "ka"},    {"き", "ki"},    {"く", "kɯ"},    {"こ", "ko"},    {"が", "ɡa"},
        {"げ", "ɡe"},    {"さ", "sa"},    {"し", "ɕi"},    {"す", "sɯ"},    {"そ", "so"},
        {"ざ", "za"},    {"じ", "dʑi"},   {"ず", "zɯ"},    {"ぞ", "zo"},    {"た", "ta"},
        {"ち", "tɕi"},   {"つ", "tsɯ"},   {"て", "te"},    {"だ", "da"},    {"ぢ", "dʑi"},
        {"づ", "zɯ"},    {"ど", "do"},    {"な", "na"},    {"に", "ni"},    {"ぬ", "nɯ"},
        {"は", "ha"},    {"ひ", "çi"},    {"ふ", "ɸɯ"},    {"へ", "he"},    {"ほ", "ho"},
        {"ば", "ba"},    {"ぶ", "bɯ"},    {"ぱ", "pa"},    {"ぽ", "po"},    {"ま", "ma"},
        {"み", "mi"},    {"む", "mɯ"},    {"や", "ja"},    {"ゆ", "jɯ"},    {"よ", "jo"},
        {"ら", "ɾa"},    {"り", "ɾi"},    {"る", "ɾɯ"},    {"わ", "wa"},    {"ゐ", "i"},
        {"ゑ", "e"},     {"を", "o"},     {"ゔ", "vɯ"},    {"ゕ", "ka"},    {"きゃ", "kʲa"},
        {"きょ", "kʲo"}, {"ぎゅ", "ɡʲɯ"}, {"しゃ", "ɕa"},  {"しゅ", "ɕɯ"},  {"じょ", "dʑo"},
        {"ちゃ", "tɕa"}, {"ちゅ", "tɕɯ"}, {"ぢゃ", "dʑa"}, {"にゃ", "nʲa"}, {"にょ", "nʲo"},
        {"ひゃ", "ça"},  {"ひょ", "ço"},  {"びゅ", "bʲɯ"}, {"ぴゃ", "pʲa"}, {"みょ", "mʲo"},
        {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɯ"}, {"りょ", "ɾʲo"}, {"しぇ", "ɕe"},  {"じぇ", "dʑe"},
        {"ちぇ", "tɕe"}, {"きぇ", "kʲe"}, {"ひぇ", "çe"},  {"りぇ", "ɾʲe"}, {"ふぁ", "ɸa"},
        {"ふぃ", "ɸi"},  {"ふぉ", "ɸo"},  {"ふゅ", "ɸʲɯ"}, {"てぃ", "ti"},  {"でぃ", "di"},
        {"とぅ", "tɯ"},  {"どぅ", "dɯ"},  {"てゅ", "tʲɯ"}, {"でゅ", "dʲɯ"}, {"すぃ", "si"},
        {"ずぃ", "zi"},  {"つぁ", "tsa"}, {"つぃ", "tsi"}, {"つぉ", "tso"}, {"うぃ", "wi"},
        {"うぇ", "we"},  {"うぉ", "wo"},  {"いぇ", "je"},  {"ゔぁ", "va"},  {"ゔぃ", "vi"},
        {"ゔゅ", "vʲɯ"}, {"くぁ", "kwa"}, {"くぃ", "kwi"}, {"くゎ", "kwa"}, {"ぐぇ", "ɡwe"},
        {"ぐゎ", "ɡwa"},
    };
    ASSERT_TRUE(Synth::Instance().Ready());
    for (const Reading& r : kReadings) {
        const auto table = aqtda::MoraTable();
        const auto entry = std::find_if(table.begin(), table.end(), [&](const aqtda::MoraEntry& e) {
            return std::string_view(e.kana) == r.kana;
        });
        ASSERT_NE(entry, table.end()) << r.kana << " is not in the table";
        EXPECT_EQ(ipa(entry->phonemes), r.ipa) << r.kana << ": the table's " << entry->phonemes;
        // ゔ and ゕ have no Shift_JIS form; their katakana have.
        std::string text = r.kana;
        if (text == "ゕ") text = "ヵ";
        if (text.rfind("ゔ", 0) == 0) text.replace(0, std::string("ゔ").size(), "ヴ");
        const Heard heard = Hear(text);
        EXPECT_EQ(ipa(heard.phonemes), r.ipa) << text << ": eSpeak spoke " << heard.phonemes;
    }
}

// The readings eSpeak's own kana rules get wrong, and the morae that take their sound from
// their neighbours.
TEST(MoraTest, ReadingsInContext) {
    struct Case {
        const char *text, *phonemes;
    };
    static const Case kCases[] = {
        {"りゃりゅりょ", "r` _j a r` _j u r` _j o"},
        {"しゅうりょう", "s\\ u u r` _j o o"},
        {"びょー", "b _j o o"},
        {"きょう おもう", "k _j o o o m o o"},
        {"さんぽ さんば さんま", "s a m p o s a m b a s a m m a"},
        {"さんた さんだ さんな さんら さんじ",
         "s a n t a s a n d a s a n n a s a n r` a s a n d_z\\ i"},
        {"さんか さんが", "s a N k a s a N g a"},
        {"さんい さんや さんさ さんは", "s a u~ i s a u~ j a s a u~ s a s a u~ h a"},
        {"ほん", "h o N\\"},
        {"かっぱ かった かっか かっさ", "k a p p a k a t t a k a k k a k a s s a"},
        {"まっちゃ みっつ", "m a t t_s\\ a m i t t_s u"},
        {"あっ あっあ", "a ? a ? a"},
        {"カー ヴァイオリン", "k a a v a i o r` i N\\"},
        {"ファン ティー デュー ウォ", "p\\ a N\\ t i i d _j u u w o"},
        {"こゝろ すゞき ハヽ ほゞ", "k o k o r` o s u z u k h a h a h o b o"},  // き devoiced
        {"ねぇ かぁ きゃぁ", "n e e k a a k _j a a"},
        {"ヶ いっヵげつ", "k a i k k a g e t_s u"},
    };
    for (const Case& c : kCases) {
        const Heard heard = Hear(c.text);
        EXPECT_EQ(heard.status, AQUESTALKDA_OK) << c.text;
        EXPECT_EQ(heard.phonemes, c.phonemes) << c.text;
        EXPECT_TRUE(heard.placed) << c.text;
    }
}

// Characters that combine with, lengthen or repeat a mora before them need one.
TEST(MoraTest, BadPlacementsAreBadNotation) {
    for (const char* text :
         {"ぁ", "ゃ", "ゎ", "ー", "あ/ー", "んー", "っー", "ゝ", "ヾ", "あ/ゝ", "んゝ", "っゝ",
          "あーゝ", "あゃ", "んゃ", "かぃ", "きゃゃ", "すぇ", "<NUMK VAL=1>/ー"}) {
        aqtda::Script script;
        EXPECT_EQ(aqtda::ReadNotation(Utf8ToSjis(text), script), AQUESTALKDA_E_NOTATION) << text;
        EXPECT_TRUE(script.empty()) << text;
    }
}

// Every character the notation takes as kana is either refused or spoken with the voice's
// own phonemes, alone and after a mora: never as the name of a letter.
TEST(MoraTest, NothingIsSpokenAsEnglish) {
    std::set<std::string> inventory = {"?", "m", "n", "N", "N\\", "u~"};
    for (const aqtda::MoraEntry& entry : aqtda::MoraTable()) {
        std::string_view rest = entry.phonemes;
        while (!rest.empty()) {
            const size_t space = rest.find(' ');
            inventory.emplace(rest.substr(0, space));
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        }
    }
    int spoken = 0;
    for (char32_t c = 0x3041; c <= 0x30FE; ++c) {
        if (c > 0x3096 && c < 0x309D) continue;  // not kana: the notation refuses them
        if (c == 0x309F || c == 0x30A0 || c == 0x30FB) continue;
        std::string ch;
        ch += static_cast<char>(0xE0 | (c >> 12));
        ch += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        ch += static_cast<char>(0x80 | (c & 0x3F));
        for (const std::string& text : {ch, "か" + ch, "き" + ch}) {
            const Heard heard = Hear(text);
            if (heard.status != AQUESTALKDA_OK) {
                EXPECT_EQ(heard.status, AQUESTALKDA_E_NOTATION) << text;
                continue;
            }
            ++spoken;
            EXPECT_TRUE(heard.placed) << text;
            EXPECT_FALSE(heard.phonemes.empty()) << text;
            std::string_view rest = heard.phonemes;
            while (!rest.empty()) {
                const size_t space = rest.find(' ');
                EXPECT_TRUE(inventory.count(std::string(rest.substr(0, space)))) << text;
                rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
            }
        }
    }
    EXPECT_GT(spoken, 400);
}

// The program's phrases, with the numbers of the examples, phoneme by phoneme: i and u
// between voiceless consonants and the す ending です and ます are spoken without their vowel.
TEST(MoraTest, ProgramPhrases) {
    const std::string hours = "<NUMK VAL=01 COUNTER=じ'かん>",
                      minutes = "<NUMK VAL=02 COUNTER=ふん>/",
                      seconds = "<NUMK VAL=16 COUNTER=びょー>です。";
    const std::string numbers =
        "i t_s\\ i d_z\\ i k a N\\ n i p\\ u N\\ d_z\\ u u r` o k u b _j o o d e s";
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"すたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + hours + minutes + seconds,
         "s t a a t o k a r` a s\\ u u r` _j o o m a d e n o k o r` i d_z\\ i k a u~ w a " +
             numbers},
        {"りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + hours + minutes + seconds,
         "r` i s t a a t o k a r` a s\\ u u r` _j o o m a d e n o k o r` i d_z\\ i k a u~ w a " +
             numbers},
        {"<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=00 COUNTER=ふん>/<NUMK VAL=42 "
         "COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。",
         "z e r` o d_z\\ i k a N\\ z e r` o p\\ u N\\ j o n d_z\\ u u n i b _j o o o n o k o s\\ "
         "t e s\\ u u r` _j o o s a s e m a s\\ t a"},
        {"いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、",
         "i t_s\\ i d_z\\ i t e i s\\ s\\ i m a s\\ t a r` i s t a a t o t_s\\ e k k u b o k k "
         "s u n o"},
        {"ちぇっく/おはずすと、/しゅー/りょー、/できます",
         "t_s\\ e k k u o h a z u s t o s\\ u u r` _j o o d e k i m a s"},
        {"ちぇっく/おいれると、/りすたーと、/できます",
         "t_s\\ e k k u o i r` e r` u t o r` i s t a a t o d e k i m a s"},
        {"ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 "
         "COUNTER=ふん>//に'なります。",
         "m a m o n a k u n o k o r` i d_z\\ i k a u~ w a z e r` o d_z\\ i k a N\\ s a m p u N\\ n "
         "i n a "
         "r` i m a s"},
        {"ま';もなく/しゅうりょうします", "m a m o n a k s\\ u u r` _j o o s\\ i m a s"},
        {"しゅうりょう/しまし'た。/おつかれさまで'した。",
         "s\\ u u r` _j o o s\\ i m a s\\ t a o t_s k a r` e s a m a d e s\\ t a"},
    };
    for (const Case& c : cases) {
        const Heard heard = Hear(c.text);
        EXPECT_EQ(heard.status, AQUESTALKDA_OK) << c.text;
        EXPECT_EQ(heard.phonemes, c.phonemes) << c.text;
        EXPECT_TRUE(heard.placed) << c.text;
    }
}
