#pragma once
// Locales the tests need where the machine has none installed.

#include <string>

// Makes ja_JP.UTF-8 in 'folder' (for LOCPATH) with localedef; false when it cannot be made.
bool MakeJapaneseLocale(const std::string& folder);
