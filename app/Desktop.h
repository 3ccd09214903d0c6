#pragma once
// The program as the desktop knows it: its id (the desktop entry's and the metadata's name),
// its icon, and Qt's own texts (context menus, standard buttons) in the user's language.

#include <QIcon>
#include <QString>

namespace Desktop {

inline const QString kAppId = QStringLiteral("io.github.zolvane.Zolvane");

// The program's icon, in the sizes the window manager and the tray ask for.
QIcon ProgramIcon();

// Loads Qt's translations for the system locale; false when there are none for it.
bool LoadQtTranslations();

// Once the application object exists: the icon for every window (message boxes, help, tray),
// the desktop entry the windows belong to, and the translations.
void Integrate();

}  // namespace Desktop
