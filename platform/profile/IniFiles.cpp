/*
 * Reads and writes typed values in an INI file whose text is Shift_JIS, on top of the profile
 * functions. Integers and booleans are stored as strings, so all reads pass through ReadString and
 * all writes through Write. Between BeginUpdate and UpdateFile, Write only queues in pending_, and
 * UpdateFile hands over the queue as one batch. Reads go to the file and don't see queued values.
 */
#include "platform/profile/IniFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <utility>

#include "platform/ShiftJis.h"
#include "platform/profile/Profile.h"

namespace {

// What the profile functions copy at most, terminator included.
constexpr uint32_t kValueBufferSize = 2048;

template <typename T>
bool ParseWhole(std::string_view text, T& value, int base) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The number must use up the whole text: "12a" fails, and so does a value too large for T.
    return error == std::errc() && end == text.data() + text.size();
}

// Decimal, or hexadecimal after "0x"/"0X" when there is more than the prefix.
bool TryParseInteger(const QString& text, int32_t& value) {
    const QByteArray bytes = text.toUtf8();
    std::string_view s(bytes.constData(), bytes.size());
    // A bare "0x" falls through to the decimal branch and fails there at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // Up to 32 bits; the high ones give negative numbers, as 0xFFFFFFFF = -1.
        uint32_t bits = 0;
        if (!ParseWhole(s.substr(2), bits, 16)) return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        // from_chars takes no '+' but does take '-', so without this check "+-5" would read as -5.
        if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    }
    return ParseWhole(s, value, 10);
}

std::string ToFile(const QString& text) { return Utf8ToSjis(text.toStdString()); }

// Bytes that are no Shift_JIS come out as U+FFFD, one for each, and the rest still reads.
QString FromFile(std::string_view bytes) {
    std::string utf8;
    if (SjisToUtf8(bytes, utf8)) return QString::fromStdString(utf8);
    QString text;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n =
            IsSjisLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size() ? 2 : 1;
        // On failure only one byte is given up, as the second may start a good character: 81 20 41
        // gives U+FFFD, a space and "A".
        if (SjisToUtf8(bytes.substr(i, n), utf8)) {
            text += QString::fromStdString(utf8);
            i += n;
        } else {
            text += QChar::ReplacementCharacter;
            i += 1;
        }
    }
    return text;
}

}  // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    char buffer[kValueBufferSize];
    const uint32_t n =
        GetPrivateProfileStringA(ToFile(section).c_str(), ToFile(key).c_str(), ToFile(def).c_str(),
                                 buffer, sizeof buffer, QFile::encodeName(fileName_).constData());
    return FromFile(std::string_view(buffer, n));
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    int32_t value = 0;
    // The empty default makes a missing key fail to parse, so it gives def just as malformed text
    // does.
    return TryParseInteger(ReadString(section, key, QString()), value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any number but 0 is true; a word such as "yes" is no number and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Write(ToFile(section), ToFile(key), ToFile(value));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::BeginUpdate() {
    updating_ = true;
    // Starting again drops whatever an unfinished update had queued.
    pending_.clear();
}

void TIniFile::UpdateFile() {
    std::vector<Pending> pending;
    // The queue is taken and the update ended before writing, so a failed write leaves the object
    // out of update mode with nothing pending.
    pending.swap(pending_);
    updating_ = false;
    std::vector<TProfileWrite> writes;
    writes.reserve(pending.size());
    // These are pointers into the strings of pending, which must stay alive and unchanged until
    // the batch is written.
    for (const Pending& p : pending)
        writes.push_back({p.section.c_str(), p.key.c_str(), p.value.c_str()});
    if (!WritePrivateProfileBatch(writes.data(), writes.size(),
                                  QFile::encodeName(fileName_).constData()))
        CannotWrite();
}

void TIniFile::Write(std::string section, std::string key, std::string value) {
    if (updating_) {
        // Nothing can fail here; while updating, a write error shows up only in UpdateFile.
        pending_.push_back({std::move(section), std::move(key), std::move(value)});
        return;
    }
    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                    QFile::encodeName(fileName_).constData()))
        CannotWrite();
}

void TIniFile::CannotWrite() const {
    // The absolute path tells the user which file it is even when fileName_ is relative.
    throw EIniFileException(QFileInfo(fileName_).absoluteFilePath() +
                            QStringLiteral(" に書き込めません"));
}
