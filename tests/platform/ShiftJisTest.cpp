/*
 * Checks the conversion between UTF-8 and Shift_JIS both ways, the report of broken input, and the
 * test for lead bytes.
 */
#include <gtest/gtest.h>

#include "platform/ShiftJis.h"

TEST(ShiftJis, RoundTripsJapaneseText) {
    const std::string text = "すたーとから、じ'かん<NUMK VAL=01 COUNTER=ふん>／（）";
    const std::string sjis = Utf8ToSjis(text);
    // "す" is 0x82 0xB7 in code page 932.
    ASSERT_GE(sjis.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(sjis[0]), 0x82);
    EXPECT_EQ(static_cast<unsigned char>(sjis[1]), 0xB7);
    EXPECT_EQ(SjisToUtf8(sjis), text);
}

TEST(ShiftJis, InvalidSequenceIsReported) {
    std::string out;
    // 0x82 opens a two-byte character, so a text that ends there is incomplete.
    EXPECT_FALSE(SjisToUtf8(std::string("\x82", 1), out));
    EXPECT_TRUE(SjisToUtf8("abc", out));
    EXPECT_EQ(out, "abc");
}

TEST(ShiftJis, LeadBytes) {
    // The bytes lie on both sides of each range edge: 0x81 to 0x9F and 0xE0 to 0xFC lead.
    struct Case {
        unsigned char byte;
        bool lead;
    } cases[] = {{0x00, false}, {0x41, false}, {0x80, false}, {0x81, true},
                 {0x9F, true},  {0xA0, false}, {0xA1, false}, {0xDF, false},
                 {0xE0, true},  {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const Case& c : cases) EXPECT_EQ(IsSjisLeadByte(c.byte), c.lead) << int(c.byte);
}
