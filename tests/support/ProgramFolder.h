#pragma once
// A private copy of the portable program folder for a test that runs the whole program.

#include <string>

// Copies the program folder 'from' to 'to' without the settings file a run of the program
// there (scripts/run, say) may have left: each test starts from the settings it writes itself.
void CopyProgramFolder(const std::string& from, const std::string& to);

// A new folder under /tmp named from 'prefix' that holds such a copy in bin/ and a private
// runtime folder (for XDG_RUNTIME_DIR) in runtime/; empty when it cannot be made.
std::string MakeProgramHome(const std::string& from, const std::string& prefix);
