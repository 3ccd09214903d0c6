#pragma once
// The initialisation-file class: typed reads and writes of one settings file, on top of the
// profile functions. The file holds Shift_JIS (code page 932); names and values are turned
// into it and out of it here. Every write goes to the file at once and atomically (see
// Profile.h), unless it is part of an update: then the writes between BeginUpdate and
// UpdateFile reach the file together, in one replacement.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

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

    // Collects the writes that follow instead of making them; reads still see the file.
    void BeginUpdate();
    // Makes the collected writes in one replacement of the file: all of them or, when it
    // raises EIniFileException, none. Either way the update is over.
    void UpdateFile();

private:
    struct Pending {
        std::string section, key, value;  // as the file holds them
    };

    void Write(std::string section, std::string key, std::string value);
    [[noreturn]] void CannotWrite() const;

    QString fileName_;
    bool updating_ = false;
    std::vector<Pending> pending_;
};
