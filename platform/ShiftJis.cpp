/*
 * Converts text between UTF-8 and code page 932 with iconv. Both directions go through Convert:
 * towards Shift_JIS it is lossy and always reaches the end, towards UTF-8 it stops at the first
 * bad sequence.
 */
#include "platform/ShiftJis.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

// Converts with one iconv descriptor; 'lossy' replaces what cannot be converted by '?'.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool lossy) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Usually enough for one pass; if not, E2BIG below goes round again with the buffer emptied.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Appended before the result is looked at: a failing call has still converted everything
        // ahead of the bad character.
        out.append(buffer.data(), dst - buffer.data());
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (!lossy) {
            ok = false;
            break;
        }
        // Skip one UTF-8 character and mark it.
        out.push_back('?');
        // Continuation bytes have the form 10xxxxxx, so F0 9F 98 80 is skipped as a whole and
        // gives one '?', not four.
        do {
            ++src;
            --srcLeft;
        } while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80);
    }
    iconv_close(cd);
    return ok;
}

}  // namespace

std::string Utf8ToSjis(std::string_view utf8) {
    std::string out;
    Convert("CP932", "UTF-8", utf8, out, true);
    return out;
}

bool SjisToUtf8(std::string_view sjis, std::string& utf8) {
    return Convert("UTF-8", "CP932", sjis, utf8, false);
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string out;
    SjisToUtf8(sjis, out);
    return out;
}

bool IsSjisLeadByte(unsigned char byte) {
    // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana: 0xB1 is a whole
    // character.
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
