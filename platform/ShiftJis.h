#pragma once
// Shift_JIS (code page 932) at the byte boundaries of the program: the speech library's
// text argument and the fixed-size name fields of the mixer records.

#include <string>
#include <string_view>

// UTF-8 to code page 932. Characters that have no Shift_JIS form become '?'.
std::string Utf8ToSjis(std::string_view utf8);
// Code page 932 to UTF-8. Returns false (and leaves out the rest) on an invalid sequence.
bool SjisToUtf8(std::string_view sjis, std::string& utf8);
std::string SjisToUtf8(std::string_view sjis);
// True when the byte starts a double-byte character of code page 932.
bool IsSjisLeadByte(unsigned char byte);
