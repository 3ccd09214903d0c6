// How the speech sounds to a Japanese listener, over every phrase the program can say: the
// high/low level of every mora against the Tokyo accent of NAIST-JDIC (Debian's mecab with
// open-jtalk-mecab-naist-jdic and its accent types and chaining rules), measured as F0 by
// Praat; the fall at the end of statements, declination, glides, devoicing, rate, pauses,
// loudness beside the time signals, and clicks at the joins of morae.
//
//   speech_melody_bench [--keep DIR]          all phrases (about two minutes)
//   speech_melody_bench --wav TEXT OUT.wav    one text (UTF-8 notation) into a WAVE file
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "aquestalkda/Mora.h"
#include "aquestalkda/Notation.h"
#include "aquestalkda/Synth.h"
#include "platform/ShiftJis.h"
#include "tests/support/AudioAnalysis.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 22050;

// ---- the phrases -------------------------------------------------------------------------

std::string Two(int n) {
    // Two digits keep the file names the same length and in order, and they also fill the VAL
    // field of the tags, so 3 becomes "03" in both places.
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}
// The four tag builders differ in what follows the tag. Hours have nothing after them, minutes
// close with "/", and seconds carry です or お straight after the tag, so those sounds end up in the
// same word as the number. The counter check in main has to allow for these endings.
std::string HoursTag(int h) { return "<NUMK VAL=" + Two(h) + " COUNTER=じ'かん>"; }
std::string MinutesTag(int m) { return "<NUMK VAL=" + Two(m) + " COUNTER=ふん>/"; }
std::string SecondsTag(int s) { return "<NUMK VAL=" + Two(s) + " COUNTER=びょー>です。"; }
std::string StopTag(int s) {
    return "<NUMK VAL=" + Two(s) + " COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。";
}

struct Utterance {
    std::string kind;
    std::vector<std::string> texts;  // handed over one after another
    std::string name;
};

// Builds 1593 utterances: 5 fixed ones, 1440 minute-ahead phrases for every hour and minute, 44
// start and 44 resume phrases, and 60 stop phrases. Two names are looked up again in main,
// "minute_0103" for the rate and "start_16" for the pauses, so renaming either changes what is
// measured there.
std::vector<Utterance> AllUtterances() {
    std::vector<Utterance> all;
    // This text ends in "、", so its last sentence is not closed and runs on into the uncheck text
    // that follows it in the same utterance. Render handles that by carrying its sentence state
    // across the texts.
    const std::string pause = "いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、";
    const std::string uncheck = "ちぇっく/おはずすと、/しゅー/りょー、/できます";
    all.push_back({"pause", {pause, uncheck}, "pause"});
    all.push_back({"uncheck-to-end", {uncheck}, "uncheck"});
    all.push_back({"check-to-resume", {"ちぇっく/おいれると、/りすたーと、/できます"}, "check"});
    all.push_back({"final-warning", {"ま';もなく/しゅうりょうします"}, "final"});
    all.push_back({"end", {"しゅうりょう/しまし'た。/おつかれさまで'した。"}, "end"});
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            all.push_back(
                {"minute-ahead",
                 {"ま'もなく/のこりじかんわ" + HoursTag(h) + MinutesTag(m) + "/に'なります。"},
                 "minute_" + Two(h) + Two(m)});
    for (int s = 0; s < 60; ++s) {
        // Because 7 shares no factor with 24 and 13 none with 60, stepping s through 0 to 59
        // visits every hour and every minute value without rendering all combinations. For s = 16
        // this gives 112 % 24 = 16 hours and 208 % 60 = 28 minutes.
        const int h = s * 7 % 24, m = s * 13 % 60;
        const std::string tags = HoursTag(h) + MinutesTag(m);
        // Start and resume phrases exist only from 16 seconds up, so their names run from start_16
        // to start_59. The stop phrase is made for every second.
        if (s > 15) {
            all.push_back(
                {"start",
                 {"すたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + tags + SecondsTag(s)},
                 "start_" + Two(s)});
            all.push_back(
                {"resume",
                 {"りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/" + tags + SecondsTag(s)},
                 "resume_" + Two(s)});
        }
        all.push_back({"stop", {tags + StopTag(s)}, "stop_" + Two(s)});
    }
    return all;
}

// ---- speaking, as the engine's worker does ----------------------------------------------------

struct MoraSpan {
    // One mora with its half-open range of samples in the utterance's whole pcm, not in the phrase
    // it was spoken in. A mora ends where the next of its phrase begins, so its length includes
    // any transition between the two.
    std::string kana;
    size_t begin, end;  // samples
};
struct WordSpan {
    std::string kana;  // as the notation reader made it, with its accent mark
    std::vector<MoraSpan> morae;
    // Set when the word begins with the reading of a number tag. Only such words are compared with
    // the dictionary's counters.
    bool fromTag = false;
    int sentence = 0;  // index of the sentence within the utterance
    bool lastOfSentence = false;
};
struct Rendered {
    std::vector<int16_t> pcm;
    std::vector<WordSpan> words;
    // Start and end sample of the silence added after each phrase. A phrase with no pause still
    // gets an entry, with both ends equal, so a reader must test for that before taking it as a
    // break.
    std::vector<std::pair<size_t, size_t>> pauses;  // written silences
    int sentences = 0;
};

// The engine's melody goes on from phrase to phrase of a sentence, as its worker speaks them.
struct Sentence {
#ifndef MELODY_BENCH_TWO_LEVELS
    // Passed by address to each Speak call, so that one phrase can go on from the melody of the
    // last. Render makes one per utterance, so no melody carries over from one utterance to the
    // next.
    aqtda::Melody melody;
#endif
};

// Hides the two forms of the synthesizer's call behind one signature, so Render is the same in
// both builds. The callback returns false on every call. Samples are added to the caller's pcm,
// and the trace receives the mora positions that Render needs.
bool Speak(aqtda::Synth& synth, const std::string& kana, int speed, std::vector<int16_t>& pcm,
           aqtda::SpeakTrace& trace, Sentence& sentence, bool sentenceEnd) {
#ifdef MELODY_BENCH_TWO_LEVELS  // the engine before the melody, for the figures it is compared with
    (void)sentence;
    (void)sentenceEnd;
    return synth.Speak(
        kana, speed, pcm, [] { return false; }, &trace);
#else
    return synth.Speak(
        kana, speed, pcm, [] { return false; }, &trace, &sentence.melody, sentenceEnd);
#endif
}

std::string StripMarks(std::string s) {
    // The accent mark is plain ASCII, and no byte of a multi-byte UTF-8 character has an ASCII
    // value, so erasing single bytes cannot damage the kana.
    std::erase(s, '\'');
    return s;
}

// Speaks the texts of one utterance into a single buffer and records where each word and mora
// lies. Words come from reading the notation again, mora positions from the synthesizer's trace,
// and the two are matched by counting morae. The speed is in percent: 100 is the normal rate and
// 80 is slower.
Rendered Render(const Utterance& u, int speed) {
    aqtda::Synth& synth = aqtda::Synth::Instance();
    Rendered r;
    Sentence sentence;
    for (const std::string& text : u.texts) {
        // The readings of the text's tags, to find their words.
        std::vector<std::string> tagReadings;
        // Each tag is cut out from "<" to ">" inclusive and read as a notation of its own. This
        // gives the kana it expands to, which cannot be seen in the text itself. The list keeps
        // the order of the tags.
        for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
            aqtda::Script alone;
            aqtda::ReadNotation(Utf8ToSjis(text.substr(at, text.find('>', at) - at + 1)), alone);
            if (!alone.empty()) tagReadings.push_back(StripMarks(alone[0].kana));
        }
        // Tags are matched strictly in order. This index moves on only when a word starts with the
        // awaited reading, so two tags with the same reading are still given to two different
        // words.
        size_t nextTag = 0;
        aqtda::Script script;
        if (aqtda::ReadNotation(Utf8ToSjis(text), script) != 0) {
            std::fprintf(stderr, "unreadable: %s\n", text.c_str());
            // An unreadable text ends the whole run, since a missing utterance would leave the
            // lists in main out of step.
            std::exit(1);
        }
        // Where sentences end, read from the text: at "。" and at its end, unless it stops at
        // "、" and goes on in the next text.
        const bool textEndsSentence = text.size() < 3 || text.substr(text.size() - 3) != "、";
        for (size_t p = 0; p < script.size(); ++p) {
            const aqtda::Phrase& phrase = script[p];
            // A sentence ends at a pause as long as a full stop's or at the last phrase of a
            // closed text. The value has to be known before Speak is called, because the melody is
            // told whether this phrase is the last one.
            const bool sentenceEnd = phrase.pauseMs >= aqtda::kFullStopPauseMs ||
                                     (p + 1 == script.size() && textEndsSentence);
            if (!phrase.kana.empty()) {
                aqtda::SpeakTrace trace;
                Speak(synth, phrase.kana, speed, r.pcm, trace, sentence, sentenceEnd);
                std::vector<aqtda::AccentPhrase> words;
                aqtda::ReadAccentPhrases(phrase.kana, words);
                std::istringstream kanaWords(phrase.kana);
                // Counts morae over the whole phrase, not per word, because the trace gives one
                // list of starts for everything spoken in the call.
                size_t m = 0;
                for (const aqtda::AccentPhrase& w : words) {
                    WordSpan span;
                    // Takes the next space-separated word in step with the accent phrases, so the
                    // notation reader must give exactly one accent phrase for each such word. The
                    // written form is kept because the checks need its accent mark.
                    kanaWords >> span.kana;
                    span.sentence = r.sentences;
                    if (nextTag < tagReadings.size() &&
                        StripMarks(span.kana).rfind(tagReadings[nextTag], 0) == 0) {
                        // The test is on the beginning of the word only, since a counter may have
                        // です or お attached behind the tag's reading.
                        span.fromTag = true;
                        ++nextTag;
                    }
                    for (const aqtda::Mora& mora : w.morae) {
                        if (m < trace.moraStarts.size()) {
                            // The last mora has no following start, so it ends at the current end
                            // of the buffer. This is right only because the pause is added further
                            // down, after the words have been placed.
                            const size_t end = m + 1 < trace.moraStarts.size()
                                                   ? trace.moraStarts[m + 1]
                                                   : r.pcm.size();
                            span.morae.push_back({mora.kana, trace.moraStarts[m], end});
                        }
                        // Counted even when the trace holds no start for this mora, so that the
                        // following words do not slide onto the positions of others.
                        ++m;
                    }
                    r.words.push_back(span);
                }
                if (trace.moraStarts.empty())
                    std::fprintf(stderr, "unplaced: %s\n", phrase.kana.c_str());
            }
            // The pause stretches with the speed like the speech does. For 300 ms at speed 100
            // this is 300 * 22050 / 10 / 100 = 6615 samples, which is 300 ms; at speed 80 it is
            // 8268 samples, or 375 ms. The 64-bit step keeps the product from overflowing an int
            // on long pauses.
            const auto pause =
                static_cast<size_t>(static_cast<int64_t>(phrase.pauseMs) * kRate / 10 / speed);
            r.pauses.emplace_back(r.pcm.size(), r.pcm.size() + pause);
            r.pcm.resize(r.pcm.size() + pause, 0);
            if (sentenceEnd) {
                if (!r.words.empty()) r.words.back().lastOfSentence = true;
                // Raised only after the words of the phrase have taken the old number, so sentence
                // numbers start at 0 and this ends up as their count.
                ++r.sentences;
            }
        }
    }
    return r;
}

// Writes a 44-byte header and 16-bit mono samples. Integers go out in the byte order of the
// machine, and WAVE wants little-endian, so this holds on little-endian hosts.
void WriteWav(const fs::path& path, const std::vector<int16_t>& pcm) {
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts everything after its own field: 36 bytes of remaining header plus two
    // bytes per sample.
    u32(36 + static_cast<uint32_t>(pcm.size() * 2));
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(static_cast<uint32_t>(pcm.size() * 2));
    f.write(reinterpret_cast<const char*>(pcm.data()),
            static_cast<std::streamsize>(pcm.size() * 2));
}

// ---- Praat: F0 every 5 ms ---------------------------------------------------------------------

constexpr double kF0Step = 0.005;

// Measures every .wav in the folder with a single Praat process and writes a .f0 file beside each.
// All sounds must be on disk before the call. The .f0 file holds the time of the first frame on
// its first line, then one value per frame.
void RunPraat(const fs::path& dir) {
    const fs::path script = dir / "f0.praat";
    // The stream is a temporary, so it is closed at the end of this statement and the script is
    // complete on disk before the command below starts.
    std::ofstream(script) << R"(form f0
  sentence dir .
endform
list = Create Strings as file list: "list", dir$ + "/*.wav"
n = Get number of strings
for i to n
  selectObject: list
  name$ = Get string: i
  snd = Read from file: dir$ + "/" + name$
  pit = To Pitch: 0.005, 50, 400
  nf = Get number of frames
  t1 = Get time from frame number: 1
  txt$ = fixed$(t1, 5) + newline$
  for f to nf
    v = Get value in frame: f, "Hertz"
    txt$ = txt$ + fixed$(v, 2) + newline$
  endfor
  writeFile: dir$ + "/" + (name$ - ".wav") + ".f0", txt$
  removeObject: snd, pit
endfor
)";
    const std::string cmd = "praat --run '" + script.string() + "' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "praat failed\n");
        std::exit(1);
    }
}

// F0 per 5 ms frame from sample 0 (0 where unvoiced).
std::vector<double> ReadF0(const fs::path& file, size_t samples) {
    std::ifstream in(file);
    double first = 0;
    in >> first;
    // One frame is 110.25 samples, so one second of sound gives 201 entries. Frames that Praat
    // does not report, at the edges of the sound, stay 0 and count as unvoiced. The same happens
    // to all of them if the file cannot be read.
    std::vector<double> f0(samples / (kRate * kF0Step) + 1, 0.0);
    std::string v;
    for (size_t i = 0; in >> v; ++i) {
        // Praat's first frame lies a little inside the sound, so each value is moved to the
        // nearest point of a grid that starts at sample 0. With a first time of 0.0312 s, value 0
        // goes to index 6 and value 10, at 0.0812 s, to index 16.
        const double t = first + i * kF0Step;
        const auto k = static_cast<size_t>(std::lround(t / kF0Step));
        // Praat writes an undefined pitch as a word that begins with dashes, so a leading "-"
        // marks an unvoiced frame and leaves the 0 in place.
        if (k < f0.size() && v[0] != '-') f0[k] = std::atof(v.c_str());
    }
    return f0;
}

// Semitones above 100 Hz, so 200 Hz gives 12 and 50 Hz gives -12. The frequency must be above 0,
// so callers sort out unvoiced frames first.
double Semitones(double hz) { return 12 * std::log2(hz / 100.0); }

// Works on its own copy, so the caller's order is kept. An even count gives the mean of the two
// middle values, and an empty list gives NAN, which the callers carry on as "nothing measured".
double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct MoraF0 {
    double st = NAN;    // median F0 in semitones (NAN: unvoiced)
    double voiced = 0;  // share of its frames with F0
};

// Turns a mora's sample range into frames and summarizes the pitch there. Samples 2205 to 4410
// become frames 20 to 39, the end being left out, so neighbouring morae do not share a frame.
MoraF0 Measure(const std::vector<double>& f0, const MoraSpan& m) {
    const size_t a = static_cast<size_t>(m.begin / (kRate * kF0Step));
    const size_t b = std::min(f0.size(), static_cast<size_t>(m.end / (kRate * kF0Step)));
    std::vector<double> v;
    size_t all = 0;
    for (size_t k = a; k < b; ++k, ++all)
        if (f0[k] > 0) v.push_back(Semitones(f0[k]));
    MoraF0 r;
    r.voiced = all ? static_cast<double>(v.size()) / all : 0;
    // The middle of its voiced part: the glides into it and out of it left aside.
    const size_t trim = v.size() / 5;
    // A fifth of the voiced frames is dropped at each end: of 20 frames, 4 and 4 go and the median
    // is taken over 12. Under 5 frames nothing is trimmed. A single voiced frame is too little for
    // a level, so st stays NAN although voiced is above 0.
    if (v.size() >= 2) r.st = Median(std::vector<double>(v.begin() + trim, v.end() - trim));
    return r;
}

// ---- the dictionary's accent --------------------------------------------------------------------

struct Token {
    // One word of mecab's answer. The accent is the number of the mora after which the pitch
    // falls, with 0 for no fall, and the chain field holds the rule for how the accent moves when
    // the word is attached to another.
    std::string surface, pos, pos2, reading;
    int accent = 0, morae = 0;
    std::string chain;
};

fs::path MecabDictionary(const fs::path& dir) {
    // Debian's open-jtalk dictionary comes without mecab's dicrc: a folder of links with one.
    const fs::path src = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
    const fs::path dic = dir / "naist-jdic";
    // The folder must not hold these links yet, because create_symlink throws on an existing name.
    // This works since main starts from an empty folder and the dictionary is prepared once per
    // run.
    fs::create_directories(dic);
    for (const auto& e : fs::directory_iterator(src))
        fs::create_symlink(e.path(), dic / e.path().filename());
    std::ofstream(dic / "dicrc")
        << "cost-factor = 800\nbos-feature = BOS/EOS,*,*,*,*,*,*,*,*,*,*,*\n";
    return dic;
}

// Sends all lines through one mecab process. The result has one list of tokens per input line, in
// the same order, which is what lets main use a line's index to find its answer.
std::vector<std::vector<Token>> Mecab(const fs::path& dir, const std::vector<std::string>& lines) {
    const fs::path in = dir / "mecab.in", out = dir / "mecab.out";
    {
        // The inner block closes the file, and so flushes it, before mecab is started on it.
        std::ofstream f(in);
        for (const std::string& l : lines) f << l << "\n";
    }
    const std::string cmd = "mecab -d '" + MecabDictionary(dir).string() + "' < '" + in.string() +
                            "' > '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "mecab failed\n");
        std::exit(1);
    }
    std::vector<std::vector<Token>> all(1);
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        // Mecab ends each input line with EOS. A new empty list is opened at each one, so one list
        // too many remains after the last line and is removed at the end.
        if (line == "EOS") {
            all.emplace_back();
            continue;
        }
        Token t;
        const size_t tab = line.find('\t');
        t.surface = line.substr(0, tab);
        std::vector<std::string> fields;
        std::stringstream ss(line.substr(tab + 1));
        for (std::string x; std::getline(ss, x, ',');) fields.push_back(x);
        // Entries may have fewer fields, as words unknown to the dictionary do. Padding to 12
        // makes the fixed indexes below valid, with empty strings where nothing was given.
        fields.resize(12);
        t.pos = fields[0];
        t.pos2 = fields[1];
        t.reading = fields[8];
        // "デス’": the mark says the vowel may be devoiced; it is no mora.
        for (size_t at; (at = t.reading.find("’")) != std::string::npos;) t.reading.erase(at, 3);
        // The field reads like "1/3": accent on mora 1 of 3. An entry without a slash has no
        // accent data and keeps 0 for both numbers.
        if (fields[9].find('/') != std::string::npos) {
            t.accent = std::atoi(fields[9].c_str());
            t.morae = std::atoi(fields[9].substr(fields[9].find('/') + 1).c_str());
        }
        t.chain = fields[10];
        all.back().push_back(t);
    }
    all.pop_back();
    return all;
}

// Morae of kana and which of them cannot carry an accent (ん, っ, ー, a long vowel's second
// half), read here from the kana alone.
struct KanaMora {
    std::string kana;
    bool special;
};
// Splits kana into morae. A small vowel or ゃゅょ joins the mora before it, and accent marks are
// dropped, so じゅういち gives じゅ, う, い, ち with う marked special. Only ASCII and three-byte UTF-8
// characters are told apart, which covers both kana sets.
std::vector<KanaMora> KanaMorae(const std::string& word) {
    static const std::vector<std::string> kSmall = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ",
                                                    "ャ", "ュ", "ョ", "ァ", "ィ", "ゥ", "ェ", "ォ"};
    std::vector<KanaMora> out;
    for (size_t i = 0; i < word.size();) {
        const size_t len = (static_cast<unsigned char>(word[i]) >= 0xE0) ? 3 : 1;
        const std::string c = word.substr(i, len);
        i += len;
        if (c == "'") continue;
        if (std::find(kSmall.begin(), kSmall.end(), c) != kSmall.end() && !out.empty()) {
            out.back().kana += c;
            continue;
        }
        bool special = c == "ん" || c == "っ" || c == "ー" || c == "ン" || c == "ッ";
        if (c == "う" && !out.empty()) {
            const std::string& p = out.back().kana;
            // After a kana ending in the vowel u or o, う only lengthens it and cannot carry the
            // accent. The last three bytes of the mora before are its last kana, so びょ is judged
            // by its ょ.
            static const std::string kUO =
                "うくすつぬふむゆるぐずづぶぷゅおこそとのほもよろごぞどぼぽょ";
            const std::string tail = p.substr(p.size() - 3);
            special = special || kUO.find(tail) != std::string::npos;
        }
        out.push_back({c, special});
    }
    return out;
}

// Writes out the Tokyo pattern for a nucleus. With 4 morae, nucleus 0 gives LHHH and nucleus 1
// gives HLLL; nucleus 3 of 5 gives LHHLL. A negative nucleus, as ChainedNucleus returns when it
// finds no counter, comes out low throughout.
std::string Levels(int nucleus, size_t morae) {
    std::string s;
    for (size_t i = 0; i < morae; ++i) {
        const int m = static_cast<int>(i) + 1;
        bool high = nucleus == 0 ? m > 1 : nucleus == 1 ? m == 1 : (m > 1 && m <= nucleus);
        s += high ? 'H' : 'L';
    }
    return s;
}

// The dictionary's nucleus for a numeral and its counter, with what follows attached,
// by the chaining rules of its entries (C1-C5 for the counter, F1-F5 for what follows).
int ChainedNucleus(const std::vector<Token>& tokens, const std::string& word) {
    // The mora count is taken from the word as the program speaks it, not from the dictionary's
    // reading of the numeral, so the expected pattern has the same length as the measured one.
    const std::vector<KanaMora> morae = KanaMorae(word);
    size_t c = 0;
    while (c < tokens.size() && tokens[c].pos2 == "数") ++c;
    // Nothing but numerals means there is no counter whose rule could be applied.
    if (c == tokens.size()) return -1;
    const Token& counter = tokens[c];
    int attachedMorae = 0;
    for (size_t k = c + 1; k < tokens.size(); ++k)
        attachedMorae += static_cast<int>(KanaMorae(tokens[k].reading).size());
    // For the attached words the bench's mora count comes from their readings (を is お).
    const int numeral = static_cast<int>(morae.size()) - counter.morae - attachedMorae;
    // Take じゅうびょー, 4 morae, with a counter of 2, so the numeral has 2. Rule C2 gives nucleus 3,
    // the first mora of the counter, and LHHL. Rule C3 gives 2, but that is the lengthening う, so
    // the loop at the end moves the accent back to 1 and the pattern becomes HLLL.
    int nucleus = 0;
    const std::string rule = counter.chain;
    if (rule == "C1")
        nucleus = numeral + counter.accent;
    else if (rule == "C2")
        nucleus = numeral + 1;
    else if (rule == "C3")
        nucleus = numeral;
    else if (rule == "C4")
        nucleus = 0;
    else
        nucleus = counter.accent ? numeral + counter.accent : 0;
    // Morae spoken before the attached word now being looked at. It grows at the end of each
    // round, so a shift counts from the start of that word.
    int before = numeral + counter.morae;
    for (size_t k = c + 1; k < tokens.size(); ++k) {
        // "名詞%F2@1/動詞%F1": the rule for a word after a noun.
        std::string f;
        std::stringstream ss(tokens[k].chain);
        for (std::string part; std::getline(ss, part, '/');)
            if (part.rfind("名詞%", 0) == 0) f = part.substr(std::string("名詞%").size());
        const int shift =
            f.find('@') != std::string::npos ? std::atoi(f.substr(f.find('@') + 1).c_str()) : 0;
        // At most one of these four lines fits, as a rule has one name, and other rules leave the
        // nucleus alone. With 4 morae before and F2@1, a word without accent gets nucleus 5, the
        // first mora of the attached word: with です that is LHHHHL. An accented word keeps its own.
        if (f.rfind("F2", 0) == 0 && nucleus == 0) nucleus = before + shift;
        if (f.rfind("F3", 0) == 0 && nucleus != 0) nucleus = before + shift;
        if (f.rfind("F4", 0) == 0) nucleus = before + shift;
        if (f.rfind("F5", 0) == 0) nucleus = 0;
        before += static_cast<int>(KanaMorae(tokens[k].reading).size());
    }
    while (nucleus > 1 && morae[static_cast<size_t>(nucleus - 1)].special) --nucleus;
    return nucleus;
}

// Valid for 0 to 99. The tens digit is written only from 20 up, so 10 is 十, 12 is 十二 and 40 is 四十,
// its zero adding an empty string.
std::string KanjiNumeral(int n) {
    static const char* kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n == 0) return "ゼロ";
    std::string s;
    if (n >= 10) s += std::string(n >= 20 ? kDigits[n / 10] : "") + "十";
    return s + kDigits[n % 10];
}

// The dictionary's accent phrases of a sentence: a content word begins one; particles,
// auxiliaries, suffixes and a noun after a noun join the one before, the accent moving by the
// chaining rule of the joining word's entry.
std::string DictionaryPhrases(const std::vector<Token>& tokens) {
    struct Built {
        std::string reading;
        int morae = 0, nucleus = 0;
        std::string lastPos;
    };
    std::vector<Built> phrases;
    for (const Token& t : tokens) {
        // Punctuation is passed over without touching lastPos, so the next word is judged against
        // the last spoken word.
        if (t.pos == "記号") continue;
        const int morae = static_cast<int>(KanaMorae(t.reading).size());
        const bool joins =
            !phrases.empty() &&
            (t.pos == "助詞" || t.pos == "助動詞" || t.pos2 == "接尾" || t.pos2 == "非自立" ||
             (t.pos == "名詞" && phrases.back().lastPos == "名詞") ||
             phrases.back().lastPos == "接頭詞");
        if (!joins) {
            // The first word brings its own accent into the phrase; its chaining rule matters only
            // for words that join.
            phrases.push_back({t.reading, morae, t.accent, t.pos});
            continue;
        }
        Built& b = phrases.back();
        std::string rule = t.chain;
        // "名詞%F2@1/動詞%F1": the rule for what the phrase ends in.
        if (rule.find('%') != std::string::npos) {
            // When the entry lists rules by word class and none is for the class the phrase ends
            // in, this stays empty and the joining word leaves the accent where it was.
            std::string chosen;
            std::stringstream ss(rule);
            for (std::string part; std::getline(ss, part, '/');)
                if (part.rfind(b.lastPos + "%", 0) == 0) chosen = part.substr(b.lastPos.size() + 1);
            rule = chosen;
        }
        const int shift = rule.find('@') != std::string::npos
                              ? std::atoi(rule.substr(rule.find('@') + 1).c_str())
                              : 0;
        // Here b.morae still counts only what came before the joining word, so the sums place the
        // accent relative to its start. The reading and the count must therefore be extended after
        // this chain of cases, not before it.
        if (rule == "C1")
            b.nucleus = b.morae + t.accent;
        else if (rule == "C2")
            b.nucleus = b.morae + 1;
        else if (rule == "C3")
            b.nucleus = b.morae;
        else if (rule == "C4")
            b.nucleus = 0;
        else if (rule.rfind("F2", 0) == 0 && b.nucleus == 0)
            b.nucleus = b.morae + shift;
        else if (rule.rfind("F3", 0) == 0 && b.nucleus != 0)
            b.nucleus = b.morae + shift;
        else if (rule.rfind("F4", 0) == 0)
            b.nucleus = b.morae + shift;
        else if (rule.rfind("F5", 0) == 0)
            b.nucleus = 0;
        b.reading += t.reading;
        b.morae += morae;
        b.lastPos = t.pos;
    }
    std::string out;
    for (Built& b : phrases) {
        const std::vector<KanaMora> m = KanaMorae(b.reading);
        while (b.nucleus > 1 && m[static_cast<size_t>(b.nucleus - 1)].special) --b.nucleus;
        // Shows the accent as the notation does, with a mark behind the mora that carries it; a
        // phrase without accent gets none.
        std::string shown;
        for (size_t i = 0; i < m.size(); ++i)
            shown += m[i].kana + (static_cast<int>(i) + 1 == b.nucleus ? "'" : "");
        out += (out.empty() ? "" : " / ") + shown + " " + Levels(b.nucleus, m.size());
    }
    return out;
}

// The counterpart of DictionaryPhrases for the program's own notation, in the same layout of word,
// levels and slashes, so that the two columns of the table can be read side by side.
std::string NotationPhrases(const std::string& text) {
    aqtda::Script script;
    aqtda::ReadNotation(Utf8ToSjis(text), script);
    std::string out;
    for (const aqtda::Phrase& p : script) {
        std::istringstream words(p.kana);
        for (std::string w; words >> w;) {
            aqtda::AccentPhrase a;
            aqtda::ReadAccentPhrase(w, a);
            std::string levels;
            for (bool h : aqtda::HighMorae(a)) levels += h ? 'H' : 'L';
            out += (out.empty() ? "" : " / ") + w + " " + levels;
        }
    }
    return out;
}

// ---- the checks ---------------------------------------------------------------------------------

// The level of every mora of a word as measured: each step of at least 1.5 semitones between
// neighbouring voiced morae is a rise or a fall; the rest keep their neighbour's level.
std::string MeasuredLevels(const std::vector<MoraF0>& f0) {
    // Each voiced mora is compared with the last voiced one, so an unvoiced mora between them does
    // not hide a step. Values of 0, 2, 2.5 and 0.5 semitones give steps 0, +1, 0, -1 and the
    // levels LHHL. A slow slide of 1 semitone per mora gives no step at all.
    std::vector<int> steps(f0.size(), 0);  // +1 rise into mora i, -1 fall into it
    size_t prev = f0.size();
    for (size_t i = 0; i < f0.size(); ++i) {
        if (std::isnan(f0[i].st)) continue;
        if (prev < f0.size()) {
            const double d = f0[i].st - f0[prev].st;
            steps[i] = d >= 1.5 ? 1 : d <= -1.5 ? -1 : 0;
        }
        prev = i;
    }
    std::string levels(f0.size(), '?');
    // The level before the first step is the opposite of where that step leads: low before a rise,
    // high before a fall. A word without any step is taken as high throughout.
    char level = 'H';
    for (size_t i = 0; i < f0.size(); ++i) {
        if (steps[i] != 0) {
            level = steps[i] > 0 ? 'L' : 'H';
            break;
        }
    }
    for (size_t i = 0; i < f0.size(); ++i) {
        if (steps[i] > 0) level = 'H';
        if (steps[i] < 0) level = 'L';
        // Unvoiced morae get the level carried over from before them, which is not a measurement.
        // The callers leave them out by testing st for NAN.
        levels[i] = level;
    }
    return levels;
}

// Compares whole morae, so a mora with a small kana needs an entry of its own. The small っ is in
// the list because it too is a voiceless stretch.
bool IsVoicelessOnset(const std::string& kana) {
    static const std::vector<std::string> k = {
        "か",   "き",   "く",   "け",   "こ",   "さ",   "し",   "す",   "せ",   "そ",   "た",
        "ち",   "つ",   "て",   "と",   "は",   "ひ",   "ふ",   "へ",   "ほ",   "ぱ",   "ぴ",
        "ぷ",   "ぺ",   "ぽ",   "っ",   "きゃ", "きゅ", "きょ", "しゃ", "しゅ", "しょ", "ちゃ",
        "ちゅ", "ちょ", "ちぇ", "しぇ", "ひゃ", "ひゅ", "ひょ", "ぴゃ", "ぴゅ", "ぴょ"};
    return std::find(k.begin(), k.end(), kana) != k.end();
}
// Morae with a voiceless consonant and the vowel i or u. Whether the vowel is really expected to
// fall silent also depends on what follows, which main checks.
bool IsCloseVowelVoiceless(const std::string& kana) {
    static const std::vector<std::string> k = {"き",   "く",   "し",   "す",   "ち",
                                               "つ",   "ひ",   "ふ",   "ぴ",   "ぷ",
                                               "きゅ", "しゅ", "ちゅ", "ひゅ", "ぴゅ"};
    return std::find(k.begin(), k.end(), kana) != k.end();
}

// Counts passes out of tries. An empty count prints as 0.0 % instead of dividing by zero, so the
// "0 of 0" beside it is what tells that nothing was tested.
struct Stats {
    size_t n = 0, good = 0;
    void Add(bool ok) {
        ++n;
        good += ok;
    }
    std::string Show() const {
        char b[64];
        std::snprintf(b, sizeof b, "%zu of %zu (%.1f %%)", good, n, n ? 100.0 * good / n : 0.0);
        return b;
    }
};

// Takes an amplitude, not a power: 0.1 gives -20. The floor of 1e-9 keeps silence at -180 instead
// of minus infinity.
double Dbfs(double v) { return 20 * std::log10(std::max(v, 1e-9)); }

double TonesRms(const fs::path& wav) {
    // Reads the sound without looking at its header: 44 bytes are skipped and the rest is taken as
    // unsigned 8-bit samples at 11025 Hz, with 128 as the zero line. A byte of 192 becomes 0.5. A
    // file in another format would give a meaningless level.
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> x;
    for (size_t i = 44; i < bytes.size(); ++i)
        x.push_back(static_cast<float>((static_cast<uint8_t>(bytes[i]) - 128) / 128.0));
    return ActiveRms(x, 11025);
}

int WavMode(const std::string& text, const std::string& out) {
    // Renders the text at speed 100 and prints each word with the start of its morae in seconds,
    // to find a sound in the file. Neither Praat nor mecab is needed for this mode.
    Utterance u{"one", {text}, "one"};
    const Rendered r = Render(u, 100);
    WriteWav(out, r.pcm);
    for (const WordSpan& w : r.words) {
        std::printf("%s:", w.kana.c_str());
        for (const MoraSpan& m : w.morae)
            std::printf(" %s@%.3f", m.kana.c_str(), m.begin / double(kRate));
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!aqtda::Synth::Instance().Ready()) {
        std::fprintf(stderr, "no eSpeak NG voice ja\n");
        return 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--wav") return WavMode(argv[2], argv[3]);
    fs::path dir;
    bool keep = false;
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        dir = argv[2];
        keep = true;
        // Everything already in the given folder is deleted. Old sounds would otherwise be
        // measured by Praat as well, and old dictionary links would stop the new ones from being
        // made.
        fs::remove_all(dir);
        fs::create_directories(dir);
    } else {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char tmpl[] = "/tmp/speech-melody-XXXXXX";
        dir = mkdtemp(tmpl);
    }

    std::vector<Utterance> all = AllUtterances();
    // Limits the run to utterances whose name starts with the value of the variable. The phrase
    // minute_0103 is kept in any case, because the search for it below has no end test and the
    // rate is measured on it.
    if (const char* only = std::getenv("MELODY_ONLY")) {
        std::erase_if(all, [&](const Utterance& u) {
            return u.name.rfind(only, 0) != 0 && u.name != "minute_0103";
        });
    }
    std::vector<Rendered> renders;
    for (const Utterance& u : all) {
        // Pushed in the order of the list, so renders[i] belongs to all[i] throughout.
        renders.push_back(Render(u, 100));
        WriteWav(dir / (u.name + ".wav"), renders.back().pcm);
    }
    // The minute-ahead phrase at the end's speed too, for the rate.
    size_t minuteAt = 0;
    while (all[minuteAt].name != "minute_0103") ++minuteAt;
    const Rendered slow = Render(all[minuteAt], 80);
    WriteWav(dir / "slow.wav", slow.pcm);
    // Runs after the slow phrase too, so all .wav files of the run are in the folder by now.
    RunPraat(dir);

    // Dictionary references for every counter form.
    std::vector<std::string> lines;
    std::map<std::string, size_t> lineOf;
    // Adds a line once and remembers its position. The position is taken before the line is
    // pushed, so it equals the line's index in the list and, later, in mecab's answers. A repeated
    // request changes nothing.
    const auto ask = [&](const std::string& l) {
        if (lineOf.emplace(l, lines.size()).second) lines.push_back(l);
    };
    // Five forms for each of 100 numbers, 500 lines in all. They are exactly the forms the counter
    // check below can ask for: the bare counters, and seconds with です or を attached.
    for (int n = 0; n < 100; ++n) {
        ask(KanjiNumeral(n) + "時間");
        ask(KanjiNumeral(n) + "分");
        ask(KanjiNumeral(n) + "秒");
        ask(KanjiNumeral(n) + "秒です");
        ask(KanjiNumeral(n) + "秒を");
    }
    // The fixed texts as they are written in Japanese, for the dictionary.
    const std::pair<const char*, const char*> kFixed[] = {
        {"すたーとから、しゅうりょうまでのこり+じ'かんわ、、/", "スタートから、終了まで残り時間は"},
        {"りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/",
         "リスタートから、終了まで残り時間は"},
        {"<NUMK VAL=42 COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。",
         "四十二秒を、残して終了させました。"},
        {"いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、",
         "一時停止しました。リスタート、チェックボックスの、"},
        {"ちぇっく/おはずすと、/しゅー/りょー、/できます", "チェックを外すと、終了、できます"},
        {"ちぇっく/おいれると、/りすたーと、/できます", "チェックを入れると、リスタート、できます"},
        {"ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 "
         "COUNTER=ふん>//に'なります。",
         "まもなく残り時間はゼロ時間三分になります。"},
        {"ま';もなく/しゅうりょうします", "まもなく終了します"},
        {"しゅうりょう/しまし'た。/おつかれさまで'した。", "終了しました。お疲れさまでした。"},
    };
    for (const auto& [notation, written] : kFixed) ask(written);
    // No line may be added after this call, since it would have an index without an answer.
    const std::vector<std::vector<Token>> answers = Mecab(dir, lines);
    std::printf(
        "| notation | its words (levels) | the dictionary's accent phrases (levels) "
        "|\n|---|---|---|\n");
    for (const auto& [notation, written] : kFixed)
        std::printf("| %s | %s | %s |\n", notation, NotationPhrases(notation).c_str(),
                    DictionaryPhrases(answers[lineOf[written]]).c_str());

    Stats counterMorae, counterWords, allMorae, devoicing, downdrift, glides;
    // Keyed by the counter's kana, while the two maps after it are keyed by the kind of the
    // utterance.
    std::map<std::string, Stats> counterByKind;
    std::map<std::string, Stats> endFall;
    std::map<std::string, std::vector<double>> endDrop;
    std::vector<double> driftSt, glideMs, moraMs, longMs;
    std::map<std::string, std::string> wrongExamples;
    double peak = 0;
    std::vector<double> rmsAll;
    Stats clicks;

    for (size_t i = 0; i < all.size(); ++i) {
        const Utterance& u = all[i];
        const Rendered& r = renders[i];
        const std::vector<double> f0 = ReadF0(dir / (u.name + ".f0"), r.pcm.size());
        // Laid out like the words and their morae, so measured[k][m] is the pitch of mora m in
        // word k. Every check below relies on this.
        std::vector<std::vector<MoraF0>> measured;
        for (const WordSpan& w : r.words) {
            std::vector<MoraF0> m;
            for (const MoraSpan& s : w.morae) m.push_back(Measure(f0, s));
            measured.push_back(m);
        }
        // Counters against the dictionary; every word against its notation.
        int tagIndex = 0;
        for (size_t k = 0; k < r.words.size(); ++k) {
            const WordSpan& w = r.words[k];
            const std::string got = MeasuredLevels(measured[k]);
            aqtda::AccentPhrase phrase;
            aqtda::ReadAccentPhrase(w.kana, phrase);
            std::string notation;
            for (bool h : aqtda::HighMorae(phrase)) notation += h ? 'H' : 'L';
            // The first of two comparisons, here against the accent the notation asks for: does
            // the voice do what it is told? The one further down asks whether that accent is the
            // dictionary's.
            for (size_t m = 0; m < got.size() && m < notation.size(); ++m)
                if (!std::isnan(measured[k][m].st)) allMorae.Add(got[m] == notation[m]);
            if (!w.fromTag) continue;
            // Which tag: hours, minutes, seconds by their order in the text.
            const std::string plain = StripMarks(w.kana);
            std::string query, kind;
            int value = -1;
            // Finds the number by trying: the word must be the reading of some n with one of the
            // three counters, followed by nothing, です or お. The "-" stands for a reading that does
            // not fit and equals none of those endings. The first match ends both loops.
            for (int n = 0; n < 100 && value < 0; ++n) {
                aqtda::Script s;
                for (const char* c : {"じかん", "ふん", "びょー"}) {
                    const std::string reading = aqtda::NumberReading(n, c);
                    const std::string rest =
                        plain.rfind(reading, 0) == 0 ? plain.substr(reading.size()) : "-";
                    if (rest == "" || rest == "です" || rest == "お") {
                        value = n;
                        kind = c;
                        // Builds the written form in the same way as the lines asked for above, so
                        // that it is found in the map. The spoken お goes back to the particle を.
                        query = KanjiNumeral(n) +
                                (kind == "じかん" ? "時間"
                                 : kind == "ふん" ? "分"
                                                  : "秒") +
                                (rest == "です" ? "です"
                                 : rest == "お" ? "を"
                                                : "");
                        break;
                    }
                }
            }
            ++tagIndex;
            if (value < 0 || !lineOf.count(query)) {
                // A word that cannot be traced to a number is reported and left out of the counter
                // figures, not counted as wrong.
                std::fprintf(stderr, "no reference for %s\n", w.kana.c_str());
                continue;
            }
            const int nucleus = ChainedNucleus(answers[lineOf[query]], plain);
            const std::string expected = Levels(nucleus, w.morae.size());
            // A word is right when each of its voiced morae is. One wrong mora in a word of six
            // thus costs one of six in the mora figure but the whole word in the other.
            bool whole = true;
            for (size_t m = 0; m < got.size(); ++m) {
                if (std::isnan(measured[k][m].st)) continue;
                counterMorae.Add(got[m] == expected[m]);
                whole = whole && got[m] == expected[m];
            }
            counterByKind[kind].Add(whole);
            counterWords.Add(whole);
            // Examples are kept by word, so the same word from many phrases fills one place, and
            // the list stops growing at 12.
            if (!whole && wrongExamples.size() < 12)
                wrongExamples[plain] = "expected " + expected + " measured " + got + " (" + w.kana +
                                       ", " + u.name + ")";
        }
        // Statements fall at their end; highs come down through a sentence.
        for (int s = 0; s < r.sentences; ++s) {
            // Indexes of the words in this sentence, in spoken order. It can be empty if a
            // sentence end was reached without any speech.
            std::vector<size_t> ws;
            for (size_t k = 0; k < r.words.size(); ++k)
                if (r.words[k].sentence == s) ws.push_back(k);
            if (ws.empty()) continue;
            std::vector<double> sentenceF0;
            // Ends as the pitch of the last voiced mora, which need not be the last mora. If the す
            // of a closing です is devoiced, the value comes from で.
            double lastSt = NAN;
            for (size_t k : ws)
                for (const MoraF0& m : measured[k])
                    if (!std::isnan(m.st)) {
                        sentenceF0.push_back(m.st);
                        lastSt = m.st;
                    }
            if (sentenceF0.empty()) continue;
            // The median over the last phrase of the sentence (between its pauses).
            std::vector<double> lastPhrase;
            const size_t endWord = ws.back();
            size_t firstWord = endWord;
            // Tells whether a written pause of more than zero length starts between the last mora
            // of one word and the first mora of the next. The loop below uses it to walk back from
            // the last word to the start of its phrase.
            const auto pauseBetween = [&](size_t a, size_t b) {
                for (const auto& [p0, p1] : r.pauses)
                    if (p1 > p0 && p0 >= r.words[a].morae.back().begin &&
                        p0 <= r.words[b].morae.front().begin)
                        return true;
                return false;
            };
            while (firstWord > ws.front() && !pauseBetween(firstWord - 1, firstWord)) --firstWord;
            for (size_t k = firstWord; k <= endWord; ++k)
                for (const MoraF0& m : measured[k])
                    if (!std::isnan(m.st)) lastPhrase.push_back(m.st);
            // How far the last voiced mora lies under the middle of the final phrase. With a
            // median of 6 semitones and a last mora at 3 the drop is 3, which passes the limit of
            // 2; a drop of 1.9 does not and is printed.
            const double drop = Median(lastPhrase) - lastSt;
            endFall[u.kind].Add(drop >= 2.0);
            if (drop < 2.0)
                std::printf("  no fall at the end of %s, sentence %d: %.1f st\n", u.name.c_str(), s,
                            drop);
            endDrop[u.kind].push_back(drop);
            if (ws.size() >= 3) {
                // The highest level among a word's voiced morae, or NAN if it has none.
                const auto highOf = [&](size_t k) {
                    double h = NAN;
                    for (const MoraF0& m : measured[k])
                        if (!std::isnan(m.st) && (std::isnan(h) || m.st > h)) h = m.st;
                    return h;
                };
                const double first = highOf(ws.front());
                // The last word with a high of its own (one mora words have none).
                double lastHigh = NAN;
                // Goes from the last word back to the second and stops at the first usable high.
                // Index 0 is left out, so the first word is never compared with itself.
                for (size_t j = ws.size(); j-- > 1 && std::isnan(lastHigh);)
                    if (r.words[ws[j]].morae.size() >= 2) lastHigh = highOf(ws[j]);
                if (!std::isnan(first) && !std::isnan(lastHigh)) {
                    downdrift.Add(first - lastHigh >= 1.5);
                    // The size of the descent is kept beside the pass count, so the report can
                    // show the median as well as how many sentences reach 1.5 semitones.
                    driftSt.push_back(first - lastHigh);
                }
            }
        }
        // Glides: the time F0 takes from 10 % to 90 % of a step between two morae.
        for (size_t k = 0; k < r.words.size(); ++k) {
            // Starts at 1 because each mora is paired with the one before it in the same word.
            // Steps from one word to the next are not looked at.
            for (size_t m = 1; m < measured[k].size(); ++m) {
                const MoraF0 &a = measured[k][m - 1], &b = measured[k][m];
                // Smaller steps are left out: the 10 % and 90 % points of a small change would lie
                // too close together to time on a 5 ms grid.
                if (std::isnan(a.st) || std::isnan(b.st) || std::abs(b.st - a.st) < 2.5) continue;
                // The search runs from the middle of one mora to the middle of the next, so it
                // covers the join and not the neighbouring changes.
                const size_t from = static_cast<size_t>(
                    (r.words[k].morae[m - 1].begin + r.words[k].morae[m - 1].end) / 2.0 /
                    (kRate * kF0Step));
                const size_t to =
                    static_cast<size_t>((r.words[k].morae[m].begin + r.words[k].morae[m].end) /
                                        2.0 / (kRate * kF0Step));
                // Only where the voice goes on through the change: across a voiceless
                // consonant there is no glide to hear.
                double t10 = NAN, t90 = NAN;
                // The start of the step must have been seen below 10 %, and no unvoiced frame may
                // come after that. Without both, the first crossing could simply be the place
                // where the voice sets in again.
                bool seenBelow = false, continuous = true;
                for (size_t f = from; f <= to && f < f0.size() && std::isnan(t90); ++f) {
                    if (f0[f] <= 0) {
                        if (seenBelow) continuous = false;
                        continue;
                    }
                    // The share of the step already made, from 0 at the first mora's level to 1 at
                    // the second's. It works for falls too: from 6 to 2 semitones, a frame at 4
                    // gives (4 - 6) / (2 - 6) = 0.5.
                    const double x = (Semitones(f0[f]) - a.st) / (b.st - a.st);
                    if (x < 0.1) seenBelow = true;
                    if (std::isnan(t10) && x >= 0.1) t10 = f * kF0Step;
                    if (std::isnan(t90) && x >= 0.9) t90 = f * kF0Step;
                }
                if (seenBelow && continuous && !std::isnan(t10) && !std::isnan(t90)) {
                    glideMs.push_back(1000 * (t90 - t10));
                    // Times are multiples of 5 ms, so 20 ms is a value that really occurs, and the
                    // small tolerance keeps rounding from putting it just under the limit.
                    glides.Add(1000 * (t90 - t10) >= 20 - 1e-9);
                }
            }
        }
        // Devoicing: i and u between voiceless consonants, and the す ending です and ます.
        std::vector<std::pair<const MoraSpan*, const MoraSpan*>> flat;  // mora, next
        // All morae of the utterance in one row, so that a neighbour can be found across word
        // borders. The pointers refer to the render, which is not changed while they are in use.
        std::vector<const MoraSpan*> seq;
        for (const WordSpan& w : r.words)
            for (const MoraSpan& m : w.morae) seq.push_back(&m);
        for (size_t k = 0; k < seq.size(); ++k) {
            const std::string& kana = seq[k]->kana;
            // The next mora must begin within kRate / 20 = 1102 samples, about 50 ms, of this
            // one's end. After a longer silence the vowel does not stand between two consonants.
            const bool between = IsCloseVowelVoiceless(kana) && k + 1 < seq.size() &&
                                 IsVoicelessOnset(seq[k + 1]->kana) &&
                                 seq[k + 1]->begin <= seq[k]->end + kRate / 20;
            // The opposite condition for the final す: it counts only at the end of the utterance
            // or before a gap of more than 50 ms.
            const bool desuMasu =
                kana == "す" && k > 0 && (seq[k - 1]->kana == "で" || seq[k - 1]->kana == "ま") &&
                (k + 1 == seq.size() || seq[k + 1]->begin > seq[k]->end + kRate / 20);
            // Voiced in under a fifth of its frames counts as devoiced: 3 of 20 passes, 4 of 20
            // does not.
            if (between || desuMasu) devoicing.Add(Measure(f0, *seq[k]).voiced < 0.2);
        }
        // Loudness and peaks.
        std::vector<float> x(r.pcm.size());
        for (size_t k = 0; k < x.size(); ++k) {
            x[k] = static_cast<float>(r.pcm[k] / 32768.0);
            // The peak is kept over all utterances, while the loudness below is stored per
            // utterance to allow a median.
            peak = std::max(peak, std::abs(r.pcm[k] / 32768.0));
        }
        rmsAll.push_back(ActiveRms(x, kRate));
        // Clicks: a burst of high frequencies (the second difference) at a join of morae, 2 ms
        // against the 40 ms around it.
        for (const MoraSpan* m : seq) {
            const size_t at = m->begin;
            // Both windows, and the two samples before them that the second difference reads, must
            // lie inside the sound. With kRate / 40 = 551 samples, joins closer than 553 samples
            // to either end are skipped.
            if (at < kRate / 40 + 2 || at + kRate / 40 + 2 > x.size()) continue;
            // The mean energy of the second difference, which is near zero for slow curves and
            // large for a sudden jump. Taking the mean makes windows of different length
            // comparable.
            const auto hf = [&](size_t a, size_t b) {
                double e = 0;
                for (size_t q = a; q < b; ++q) {
                    const double d = x[q] - 2 * x[q - 1] + x[q - 2];
                    e += d * d;
                }
                return e / static_cast<double>(b - a);
            };
            const size_t w = kRate / 1000;
            // The narrow window is 22 samples to each side, the wide one 551. The narrow one is
            // part of the wide one, so the ratio cannot exceed 1102 / 44, about 25; a limit of 8
            // must be read against that.
            const double burst = hf(at - w, at + w), around = hf(at - kRate / 40, at + kRate / 40);
            // The second condition keeps joins in near silence from counting, where a tiny step is
            // already many times its surroundings. A pass here means no click.
            clicks.Add(!(burst > 8 * around && burst > 1e-6));
        }
        // Mora lengths of the minute-ahead phrase at 00:03: every mora, and long vowels and ん.
    }

    // Rate: morae per second of articulation (pauses of the text left out) at 100 and 80.
    const auto rate = [&](const Rendered& r, const fs::path& f0file) {
        (void)f0file;
        size_t morae = 0;
        double seconds = 0;
        for (const WordSpan& w : r.words) morae += w.morae.size();
        // Articulation: from the first mora of each phrase between pauses to the end of its
        // sound (10 ms frames above -40 dBFS).
        const size_t frame = kRate / 100;
        size_t active = 0, first = r.pcm.size(), last = 0;
        // Counts the 10 ms frames louder than -40 dBFS, wherever they lie. Quiet moments inside
        // the speech are therefore left out along with the written pauses.
        for (size_t at = 0; at + frame <= r.pcm.size(); at += frame) {
            double e = 0;
            for (size_t k = at; k < at + frame; ++k)
                e += (r.pcm[k] / 32768.0) * (r.pcm[k] / 32768.0);
            if (e / frame > 1e-4) {
                ++active;
                first = std::min(first, at);
                last = at + frame;
            }
        }
        seconds = active * 0.01;
        (void)first;
        (void)last;
        // For example, 30 morae over 400 loud frames are 30 / 4.0 = 7.5 morae per second.
        return morae / seconds;
    };
    const Rendered& minute = renders[minuteAt];
    for (const WordSpan& w : minute.words)
        for (const MoraSpan& m : w.morae) {
            // Length from one mora's start to the next one's, so 2205 samples are 100 ms. The last
            // mora of a phrase runs to the end of its sound.
            moraMs.push_back(1000.0 * (m.end - m.begin) / kRate);
            if (m.kana == "ー" || m.kana == "ん" || (m.kana == "う" && false))
                longMs.push_back(moraMs.back());
        }
    // Pauses: the silences of the start phrase, 10 ms frames below -50 dBFS of 60 ms and more.
    std::vector<double> pausesMs;
    {
        // If the phrase is not in the list, as can happen with MELODY_ONLY, the search stops at
        // the last utterance and its pauses are shown instead.
        size_t start = 0;
        while (start + 1 < all.size() && all[start].name != "start_16") ++start;
        const Rendered& r = renders[start];
        const size_t frame = kRate / 100;
        size_t run = 0;
        for (size_t at = 0; at + frame <= r.pcm.size(); at += frame) {
            double e = 0;
            for (size_t k = at; k < at + frame; ++k)
                e += (r.pcm[k] / 32768.0) * (r.pcm[k] / 32768.0);
            if (e / frame < 1e-5) {
                ++run;
            } else {
                // A silence is recorded when the first louder frame after it arrives, so 30 quiet
                // frames give 300 ms and 5 give nothing. Silence at the very end of the phrase is
                // never followed by sound and does not appear.
                if (run >= 6) pausesMs.push_back(run * 10.0);
                run = 0;
            }
        }
    }

    const fs::path sounds = fs::path(ZOLVANE_SOUNDS_DIR);
    double tones = 0;
    // The loudest of the four signals is the one the speech is compared with.
    for (const char* t : {"NHK_0_880.wav", "NHK_30_440.wav", "NHK_3_440.wav", "NHK_S_880.wav"})
        tones = std::max(tones, TonesRms(sounds / t));

    std::printf("phrases rendered: %zu (+1 at speed 80)\n", all.size());
    std::printf("numbers and counters, morae at the dictionary's level: %s\n",
                counterMorae.Show().c_str());
    std::printf("numbers and counters, whole words right: %s\n", counterWords.Show().c_str());
    for (const auto& [k, s] : counterByKind) std::printf("  %s: %s\n", k.c_str(), s.Show().c_str());
    for (const auto& [k, v] : wrongExamples) std::printf("  wrong: %s %s\n", k.c_str(), v.c_str());
    std::printf("every mora at its notation's level: %s\n", allMorae.Show().c_str());
    int kindsFalling = 0;
    for (const auto& [k, s] : endFall) {
        // A kind counts only if every one of its sentences falls, so a single exception removes it
        // from this figure.
        kindsFalling += s.good == s.n;
        std::printf("  end falls, %s: %s, median %.1f st below the phrase's median\n", k.c_str(),
                    s.Show().c_str(), Median(endDrop[k]));
    }
    std::printf("statement kinds ending falling: %d of %zu\n", kindsFalling, endFall.size());
    std::printf(
        "last high at least 1.5 st below the first (sentences of 3+ accent phrases): %s, median "
        "%.1f st\n",
        downdrift.Show().c_str(), Median(driftSt));
    // Sorted for the percentile below: with 200 values the 5th percentile is the one at index 10.
    // Median sorts a copy of its own and does not need this.
    std::sort(glideMs.begin(), glideMs.end());
    std::printf(
        "level changes (10-90 %%) of 20 ms or longer: %s; median %.0f ms, 5th percentile %.0f ms\n",
        glides.Show().c_str(), Median(glideMs),
        glideMs.empty() ? NAN : glideMs[glideMs.size() / 20]);
    std::printf("devoiced (under 20 %% of the mora voiced): %s\n", devoicing.Show().c_str());
    std::printf("rate, minute-ahead at 01:03: %.2f morae/s at speed 100, %.2f at 80\n",
                rate(minute, {}), rate(slow, {}));
    std::printf("mora length there: median %.0f ms; long vowels and ん median %.0f ms\n",
                Median(moraMs), Median(longMs));
    std::printf("pauses in the start phrase (ms):");
    for (double p : pausesMs) std::printf(" %.0f", p);
    // The smallest and largest values are read straight from the list, which must not be empty. At
    // least minute_0103 is rendered in every run, so it holds one value or more.
    std::printf(
        "\nspeech RMS (active, median of phrases) %.1f dBFS, min %.1f, max %.1f; peak %.2f dBFS; "
        "tones RMS %.1f dBFS\n",
        Dbfs(Median(rmsAll)), Dbfs(*std::min_element(rmsAll.begin(), rmsAll.end())),
        Dbfs(*std::max_element(rmsAll.begin(), rmsAll.end())), Dbfs(peak), Dbfs(tones));
    std::printf("joins without a click: %s (clicks %.2f %%)\n", clicks.Show().c_str(),
                clicks.n ? 100.0 * (clicks.n - clicks.good) / clicks.n : 0.0);
    // Removes the sounds, pitch files and dictionary links of a run without --keep. A failed praat
    // or mecab exits earlier, which leaves the folder in place.
    if (!keep) fs::remove_all(dir);
    // The exit code tells only that the run was completed. Poor figures do not change it, so they
    // have to be read from the report.
    return 0;
}
