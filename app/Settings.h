#pragma once
// The settings file: its sections and keys, defined once, and the one read at start-up and
// the one write at shutdown that use them.

#include <QString>
#include <cstdint>

namespace Settings {
inline const QString kWindow = QStringLiteral("Window");
inline const QString kLeft = QStringLiteral("Left");
inline const QString kTop = QStringLiteral("Top");
inline const QString kSound = QStringLiteral("SaundSeting");
inline const QString kVolume = QStringLiteral("MastarVolume");
inline const QString kMute = QStringLiteral("MastarVolumeMute");
inline const QString kTotalTime = QStringLiteral("SettingTimeBefore");
inline const QString kTotalTimeKey = QStringLiteral("SettingTimeBefore");
}  // namespace Settings

// What the file keeps from one run to the next. The initial values are the defaults of a
// missing file, but for the window's place, which is the caller's.
struct TStoredSettings {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Volume = 50;
    bool Mute = false;
    QString TimeText = QStringLiteral("00:00:01");
};

// Reads the five keys; each that is missing or unreadable keeps its value in `defaults`.
TStoredSettings ReadStoredSettings(const QString& fileName, const TStoredSettings& defaults);

// The message for a stored value that start-up cannot use: the file, the section and key with
// the value as it stands there (a long one cut short), and why ('reason', the refusing
// control's own message).
QString BadSettingMessage(const QString& fileName, const QString& section, const QString& key,
                          const QString& value, const QString& reason);

// Writes the five keys in one replacement of the file: all or, when it raises
// EIniFileException ("<path> に書き込めません"), none.
void WriteStoredSettings(const QString& fileName, const TStoredSettings& settings);
