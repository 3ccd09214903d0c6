/*
 * Runs arbitrary bytes through the notation, date and time, and settings file readers, and tests
 * properties that must hold whatever the input. Each check returns an empty string when all is
 * well and otherwise a short text naming the broken property, which its caller turns into a
 * failure. Refusing an input is a valid outcome: the listed exceptions and status codes are
 * accepted, while any other exception leaves the check. The settings check passes its bytes
 * through one in-memory file that is rewritten for each input, so its calls must not overlap.
 */
#include "tests/fuzz/FuzzChecks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <cmath>
#include <cstring>
#include <vector>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Notation.h"
#include "platform/ShiftJis.h"
#include "platform/profile/IniFiles.h"
#include "platform/profile/Profile.h"
#include "tests/aquestalkda/ScriptCheck.h"
#include "timeentry/DateTimeText.h"

std::string CheckNotation(std::string_view bytes) {
    aqtda::Script script;
    const int status = aqtda::ReadNotation(bytes, script);
    if (status != AQUESTALKDA_OK) {
        if (!script.empty()) return "refused, but a script is left";
        // The range test relies on the error codes lying between these two, both ends included.
        if (status < AQUESTALKDA_E_TOO_LONG || status > AQUESTALKDA_E_TAG)
            return "unknown status " + std::to_string(status);
        return {};
    }
    return ScriptProblem(script);
}

namespace {

// The input as the text a user typed or a file held: Shift_JIS when it is that, else UTF-8.
QString TextOf(std::string_view bytes) {
    std::string utf8;
    // Shift_JIS comes first, so bytes valid in both encodings are read as that. The fallback takes
    // any bytes, since fromUtf8 puts replacement characters for invalid ones.
    if (SjisToUtf8(bytes, utf8)) return QString::fromStdString(utf8);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Takes a value off the front of the view in the machine's byte order and moves the view on. Short
// input leaves the remaining bytes zero: from three bytes, the first uint16_t gets two, the second
// one, and the third is 0.
template <typename T>
T Take(std::string_view& bytes) {
    T value{};
    const size_t n = std::min(sizeof value, bytes.size());
    std::memcpy(&value, bytes.data(), n);
    bytes.remove_prefix(n);
    return value;
}

// A whole number, so no time of day is mixed in, within the calendar's first and last day. NaN
// fails too, as it equals nothing.
bool IsDay(TDateTime day) {
    return std::floor(day) == day && day >= static_cast<double>(FirstDay()) &&
           day <= static_cast<double>(LastDay());
}

}  // namespace

std::string CheckDateTimeText(std::string_view bytes) {
    const QString text = TextOf(bytes);
    try {
        // The result is dropped: only an exception other than the overflow would count here.
        LeadingInteger(text);
    } catch (const EIntOverflow&) {
    }

    try {
        const int32_t seconds = TimeTextToSeconds(text);
        // 3661 is 3600 + 60 + 1, so the limit is 65535 hours, 65535 minutes and 65535 seconds
        // added up: 239923635, which still fits int32_t.
        if (seconds < 0 || seconds > 65535 * 3661) return "seconds out of range";
        const TDateTime time = ParseTimeText(text);
        if (time != SecondsToTime(seconds)) return "ParseTimeText disagrees";
        if (time < 0 || time > MaxTimeOfDay) return "time of day out of range";
    } catch (const ERangeError&) {
    } catch (const EIntOverflow&) {
    }

    try {
        const TDateTime day = ParseDateText(text);
        if (!IsDay(day)) return "not a day of years 1 to 9999";
        if (ParseDateText(FormatDateText(day)) != day) return "date does not read back";
    } catch (const ERangeError&) {
    } catch (const EIntOverflow&) {
    } catch (const EConvertError&) {
    }

    // A fresh view of the same bytes, so the numbers do not depend on what the text readers made
    // of them.
    std::string_view numbers = bytes;
    const auto year = Take<uint16_t>(numbers);
    const auto month = Take<uint16_t>(numbers);
    const auto dayOfMonth = Take<uint16_t>(numbers);
    try {
        if (!IsDay(EncodeDateNormalized(year, month, dayOfMonth)))
            return "encoded day out of range";
    } catch (const EIntOverflow&) {
    } catch (const EConvertError&) {
    }

    std::string_view count = bytes;
    const auto n = Take<int32_t>(count);
    const int32_t back = DateTimeToSeconds(SecondsToTime(n));
    // Holds for every int32_t, negative ones included; only 0 to 86399 must also come back
    // unchanged, directly and through the text.
    if (back < 0 || back > 86399) return "seconds of the day out of range";
    if (n >= 0 && n < 86400) {
        if (back != n) return "seconds do not round-trip";
        if (TimeTextToSeconds(FormatTimeText(SecondsToTime(n))) != n)
            return "time text does not read back";
    }
    return {};
}

namespace {

// The input as a file's contents, in memory: a file the reader opens by name.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("zolvane.Ini", MFD_CLOEXEC)) {
        // The path leads to the memory file only within this process and while fd_ is open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }

    bool Put(std::string_view bytes) const {
        // Without emptying it first, a shorter input would keep the tail of the one before.
        if (ftruncate(fd_, 0) != 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            // A write may be partial, so the loop goes on from the bytes done, at an explicit
            // offset.
            const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    const char* Path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

// Here n counts each name's closing zero: "ab", zero, "c", zero is 5, and i goes 0, 3, 5. An empty
// name still moves on by one. CheckList has to pass first, as each name is read up to its zero.
std::vector<std::string> Names(const char* list, uint32_t n) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n;) {
        names.emplace_back(list + i);
        i += static_cast<uint32_t>(names.back().size()) + 1;
    }
    return names;
}

// A zero-separated list as the profile functions hand it out: within the buffer, and ending
// in two zero bytes (a name's own and one more; a cut list in two added ones).
std::string CheckList(const char* list, uint32_t n, uint32_t size) {
    // Must come before the reads below, which index the buffer with n.
    if (n >= size) return "list longer than its buffer";
    // For n = 0 one zero is enough. A full list has its last name's zero at n - 1 and the other at
    // n; a cut one has them at n and n + 1.
    const bool twoZeros =
        list[n] == '\0' && (n == 0 || list[n - 1] == '\0' || (n + 1 < size && list[n + 1] == '\0'));
    if (!twoZeros) return "list not terminated";
    return {};
}

}  // namespace

std::string CheckProfile(std::string_view bytes) {
    static const MemoryFile file;
    if (!file.Put(bytes)) return {};  // no memory for it: nothing to check
    const std::string_view data = bytes;

    constexpr uint32_t kSize = 2048;
    std::vector<char> buffer(kSize);
    // A null section asks for the section names; below, a null key asks for the keys of a section.
    const uint32_t sections =
        GetPrivateProfileStringA(nullptr, nullptr, "", buffer.data(), kSize, file.Path());
    if (std::string problem = CheckList(buffer.data(), sections, kSize); !problem.empty())
        return problem;
    std::vector<std::string> sectionNames = Names(buffer.data(), sections);
    if (sectionNames.size() > 1) sectionNames.resize(1);  // each read parses the whole file
    for (const std::string& section : sectionNames) {
        if (section.find('\n') != std::string::npos) return "section name with a line break";
        const uint32_t keys = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(),
                                                       kSize, file.Path());
        if (std::string problem = CheckList(buffer.data(), keys, kSize); !problem.empty())
            return problem;
        std::vector<std::string> keyNames = Names(buffer.data(), keys);
        if (keyNames.size() > 1) keyNames.resize(1);
        // Every other input with a small buffer, to cut values.
        const uint32_t size = data.size() % 2 ? 5 : kSize;
        for (const std::string& key : keyNames) {
            const uint32_t n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "",
                                                        buffer.data(), size, file.Path());
            if (n >= size) return "value longer than its buffer";
            // The strlen comparison also catches a zero byte inside the value.
            if (buffer[n] != '\0' || std::strlen(buffer.data()) != n)
                return "value not terminated where its length says";
            const std::string_view value(buffer.data(), n);
            if (value.find('\n') != std::string_view::npos) return "value with a line break";
            // Cut or not, a value must be an unbroken run of the file's bytes. An empty one, as
            // the default gives for a missing value, is found in any data.
            if (data.find(value) == std::string_view::npos) return "value not from the file";
        }
    }

    // The window's own typed reads, one of them for each input (each reads the whole file).
    const TIniFile ini(QString::fromUtf8(file.Path()));
    // Together with the odd and even sizes above, six successive input lengths cover every pairing
    // of buffer size and typed read.
    switch (data.size() % 3) {
        case 0: {
            const QString time =
                ini.ReadString("SettingTimeBefore", "SettingTimeBefore", "00:00:01");
            if (time.size() > 2047) return "text longer than 2047";
            break;
        }
        case 1:
            ini.ReadInteger("SaundSeting", "MastarVolume", 50);
            break;
        default:
            ini.ReadBool("SaundSeting", "MastarVolumeMute", false);
    }
    return {};
}
