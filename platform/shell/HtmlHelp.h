#pragma once
// The program's help viewer. A help "file" X.CHM is the folder X beside it, holding HTML
// pages: contents.html (the contents), keywords.html (the keyword index) and context.map,
// whose lines "number=page#anchor" name the topic of each help context number. A "file" that
// is a folder is that folder itself (the installed help). The pages are shown in the
// program's own help window.

#include <QString>
#include <cstdint>

class QWidget;

constexpr uint32_t HH_DISPLAY_TOPIC = 0x0000;
constexpr uint32_t HH_DISPLAY_TOC = 0x0001;
constexpr uint32_t HH_DISPLAY_INDEX = 0x0002;
constexpr uint32_t HH_HELP_CONTEXT = 0x000F;
constexpr uint32_t HH_CLOSE_ALL = 0x0012;

// Carries out a help command; returns the help window shown, or null (nothing to show, a
// missing file, HH_CLOSE_ALL). For HH_HELP_CONTEXT, 'data' is the context number.
QWidget* HtmlHelpA(QWidget* caller, const QString& file, uint32_t command, uintptr_t data);
// The number of help windows open, for tests.
int OpenHelpWindows();
