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

// The speech library the program loads, by the name it has always had.
inline constexpr char kSpeechLibrary[] = "AquesTalkDa.dll";

// The settings file, decided by the layout `exe` lies in. Beside `exe` (its path with the
// extension replaced by ".Ini") when a settings file the user may write is already there, or
// in the portable folder (the speech library beside `exe`) when the user may write that
// folder. An installed layout (../lib/zolvane and ../share/zolvane beside the folder) keeps
// its settings in zolvane/zolvane.Ini of the user's configuration folder ($XDG_CONFIG_HOME,
// or ~/.config), as does a portable folder the user may not write. A lone program that is
// neither is treated as portable. "May write" is by mode bits for the effective user, the
// rule the settings file's writer keeps (root too: it does not write into another user's
// folder).
QString SettingsFile(const QString& exe);

// Creates the folder the settings file `iniFile` goes into, when it is missing. Returns
// false when it cannot be made.
bool MakeSettingsFolder(const QString& iniFile);

}  // namespace Paths
