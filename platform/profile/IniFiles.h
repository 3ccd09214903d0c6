#pragma once
// The initialisation-file class: typed reads and writes of one settings file, on top of the
// profile functions. Every write goes to the file at once (and atomically, see Profile.h).

#include <QString>
#include <cstdint>

#include "platform/Exception.h"

// A key could not be written; the message names the file's full path.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return fileName_; }

    // Up to 2047 bytes of the value; `def` when the file, section or key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Signed decimal, or hexadecimal after "0x"/"0X" (more than two characters in all); any
    // other text, or a number outside 32 bits, gives `def`.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Read as an integer with default 1 or 0; any non-zero integer is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Each raises EIniFileException when the key cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    QString fileName_;
};
