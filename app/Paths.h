#pragma once
// Where the program finds its own files and keeps its settings. It looks beside its
// executable first (the portable folder build/bin/ holds everything), then in the installed
// places relative to the executable (bin/ -> lib/zolvane/, share/zolvane/help/), never in the
// current directory.

#include <QString>

namespace Paths {

// The running executable's full path, without needing the application object.
QString RunningExecutable();

// The name to load the speech library `name` ("AquesTalkDa.dll") by: its full path beside
// `exe` or in the installed library folder, or `name` itself when neither holds it.
QString SpeechLibrary(const QString& exe, const QString& name);

// The help file of `exe`: "ZolvaneHelp.CHM" beside it, whose pages lie in the folder of the
// same base name; when that folder is missing and the installed help folder exists, that
// folder itself.
QString HelpFile(const QString& exe);

// The settings file: beside `exe` (its path with the extension replaced by ".Ini") when that
// folder is writable or the file there is; otherwise zolvane/zolvane.Ini in the user's
// configuration folder ($XDG_CONFIG_HOME, or ~/.config).
QString SettingsFile(const QString& exe);

// Creates the folder the settings file `iniFile` goes into, when it is missing. Returns
// false when it cannot be made.
bool MakeSettingsFolder(const QString& iniFile);

}  // namespace Paths
