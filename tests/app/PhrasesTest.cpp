/*
 * Compares whole spoken phrases, tags and pause marks included, with those composed from an
 * "hh:mm:ss" display text, and checks the number read from its seconds field.
 */
#include <gtest/gtest.h>

#include "app/Phrases.h"

TEST(Phrases, ComposedFromTheDisplayText) {
    // Digits enter the tags as displayed, so "01" keeps its zero. MinuteAhead leaves the seconds
    // out: "00:03:05" gives only 00 and 03.
    struct Case {
        QString composed;
        QString expected;
    } cases[] = {
        {Phrases::Start("01:02:16"),
         "すたーとから、しゅうりょうまでのこり+じ'かんわ、、/<NUMK VAL=01 COUNTER=じ'かん>"
         "<NUMK VAL=02 COUNTER=ふん>/<NUMK VAL=16 COUNTER=びょー>です。"},
        {Phrases::Resume("00:10:59"),
         "りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/<NUMK VAL=00 COUNTER=じ'かん>"
         "<NUMK VAL=10 COUNTER=ふん>/<NUMK VAL=59 COUNTER=びょー>です。"},
        // The slash ending the minutes tag and the one opening the closing piece meet.
        {Phrases::MinuteAhead("00:03:05"),
         "ま'もなく/のこりじかんわ<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=03 COUNTER=ふん>//"
         "に'なります。"},
        {Phrases::Stop("00:00:42"),
         "<NUMK VAL=00 COUNTER=じ'かん><NUMK VAL=00 COUNTER=ふん>/<NUMK VAL=42 COUNTER=びょー>"
         "お'、/の'こして/しゅうりょうさせ'ました。"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.composed, c.expected);
}

TEST(Phrases, SecondsPartOfTheDisplay) {
    // A leading zero is dropped: "09" gives 9.
    EXPECT_EQ(Phrases::SecondsPart("00:10:15"), 15);
    EXPECT_EQ(Phrases::SecondsPart("23:59:09"), 9);
    EXPECT_EQ(Phrases::SecondsPart("00:00:00"), 0);
}
