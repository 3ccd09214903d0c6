/*
 * Moves the five settings between the file and a TStoredSettings, with the caller's defaults
 * filling the gaps; no range is checked here, so a caller that refuses a value words its complaint
 * with BadSettingMessage().
 */
#include "app/Settings.h"

#include "platform/profile/IniFiles.h"

using namespace Settings;

TStoredSettings ReadStoredSettings(const QString& fileName, const TStoredSettings& defaults) {
    const TIniFile ini(fileName);
    TStoredSettings s;
    s.Left = ini.ReadInteger(kWindow, kLeft, defaults.Left);
    s.Top = ini.ReadInteger(kWindow, kTop, defaults.Top);
    s.Volume = ini.ReadInteger(kSound, kVolume, defaults.Volume);
    s.Mute = ini.ReadBool(kSound, kMute, defaults.Mute);
    s.TimeText = ini.ReadString(kTotalTime, kTotalTimeKey, defaults.TimeText);
    return s;
}

QString BadSettingMessage(const QString& fileName, const QString& section, const QString& key,
                          const QString& value, const QString& reason) {
    // Counted in UTF-16 units: a value of 64 is shown whole, one of 65 loses its last and gains
    // the ellipsis.
    constexpr int kShown = 64;
    const QString shown = value.size() > kShown ? value.left(kShown) + QStringLiteral("…") : value;
    // One arg() call fills all five places, so a "%2" inside the path or the value stays as
    // written.
    return QStringLiteral("%1 の値が使えません\n[%2] %3=%4\n%5")
        .arg(fileName, section, key, shown, reason);
}

void WriteStoredSettings(const QString& fileName, const TStoredSettings& settings) {
    TIniFile ini(fileName);
    ini.BeginUpdate();
    ini.WriteInteger(kWindow, kLeft, settings.Left);
    ini.WriteInteger(kWindow, kTop, settings.Top);
    ini.WriteInteger(kSound, kVolume, settings.Volume);
    ini.WriteBool(kSound, kMute, settings.Mute);
    ini.WriteString(kTotalTime, kTotalTimeKey, settings.TimeText);
    ini.UpdateFile();
}
