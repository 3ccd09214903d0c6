// A bounded run of each fuzz target in the regular tests: seeded random inputs, made from
// the seed corpora by small mutations and splices, and some wholly random ones.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzChecks.h"

namespace {

// Applies to each target, so the three suites together check 60000 generated inputs on top of the
// seeds themselves.
constexpr int kInputs = 20000;

// Files are taken in name order, so the same index names the same seed in every run. A missing
// folder gives an empty list, which the test turns into a failure.
std::vector<std::string> Seeds(const char* corpus) {
    std::vector<std::string> seeds;
    const QDir dir(QStringLiteral(ZOLVANE_SOURCE_DIR "/tests/fuzz/corpus/") + corpus);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) seeds.push_back(file.readAll().toStdString());
    }
    return seeds;
}

// Pieces the readers give meaning to, spliced into the inputs.
const std::vector<std::string> kPieces = {
    ":",
    "/",
    "[",
    "]",
    "=",
    "\n",
    "\r\n",
    ";",
    "0x",
    "$",
    "-",
    "+",
    " ",
    "\t",
    "\"",
    "'",
    "65535",
    "9",
    "2147483648",
    std::string(1, '\0'),  // a NUL byte, not the empty string "\0" would be
    "\x82",
    "\x81\x46",
    "\xEF\xBB\xBF",
    "<NUMK VAL=",
    " COUNTER=",
    ">",
    "\x82\xA0",
    "\x83\x4A",
    "\x81\x5B",
};

class Inputs {
public:
    Inputs(std::vector<std::string> seeds, uint32_t seed)
        : seeds_(std::move(seeds)), random_(seed) {}

    // About one input in ten is 0 to 63 wholly random bytes. The others copy a seed and change it
    // one to four times, each change working on the result of the one before, so the string may be
    // empty at any step.
    std::string Next() {
        if (seeds_.empty() || Pick(10) == 0) {
            std::string bytes(Pick(64), '\0');
            for (char& c : bytes) c = static_cast<char>(Pick(256));
            return bytes;
        }
        std::string s = seeds_[Pick(seeds_.size())];
        for (size_t n = 1 + Pick(4); n > 0; --n) {
            const size_t at = Pick(s.size() + 1);
            switch (Pick(5)) {
                case 0:
                    // Flips a single bit of one byte.
                    if (!s.empty()) s[Pick(s.size())] ^= static_cast<char>(1 << Pick(8));
                    break;
                case 1:
                    s.insert(at, 1, static_cast<char>(Pick(256)));
                    break;
                case 2:
                    // The length stays within what is left: with 10 bytes and at = 7, the minimum
                    // is 3 and one to three bytes go.
                    if (at < s.size()) s.erase(at, 1 + Pick(std::min<size_t>(8, s.size() - at)));
                    break;
                case 3:
                    s.insert(at, kPieces[Pick(kPieces.size())]);
                    break;
                default: {
                    const std::string& other = seeds_[Pick(seeds_.size())];
                    const size_t from = Pick(other.size() + 1);
                    // May take nothing, or everything up to the end: from 4 in a seed of 10 bytes,
                    // the length is 0 to 6.
                    s.insert(at, other.substr(from, Pick(other.size() - from + 1)));
                }
            }
        }
        return s;
    }

private:
    // A uniform index from 0 to n - 1. For zero, n - 1 would wrap round to the largest size_t,
    // hence the case of its own.
    size_t Pick(size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
    }

    std::vector<std::string> seeds_;
    std::mt19937 random_;
};

struct Target {
    // Both the folder under the corpus directory and the suffix of the test's name, so it has to
    // be letters, digits or underscores.
    const char* corpus;
    std::string (*check)(std::string_view);
};

class BoundedFuzz : public testing::TestWithParam<Target> {};

TEST_P(BoundedFuzz, SeededRandomInputsHoldTheirChecks) {
    const Target& target = GetParam();
    const std::vector<std::string> seeds = Seeds(target.corpus);
    ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.corpus;
    // The untouched seeds go first, so a failure here is not put down to a mutation.
    for (const std::string& seed : seeds) ASSERT_EQ(target.check(seed), "") << seed;
    // The fixed seed makes a failing input's number enough to produce it again with the same
    // corpus and standard library.
    Inputs inputs(seeds, 20261218);
    for (int i = 0; i < kInputs; ++i) {
        const std::string input = inputs.Next();
        const std::string problem = target.check(input);
        ASSERT_EQ(problem, "") << "input " << i << ": " << testing::PrintToString(input);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, BoundedFuzz,
                         testing::Values(Target{"notation", CheckNotation},
                                         Target{"datetimetext", CheckDateTimeText},
                                         Target{"profile", CheckProfile}),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.corpus);
                         });

}  // namespace
