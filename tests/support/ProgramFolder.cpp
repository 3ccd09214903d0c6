#include "tests/support/ProgramFolder.h"

#include <filesystem>

namespace fs = std::filesystem;

void CopyProgramFolder(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    std::error_code ec;
    fs::remove(fs::path(to) / "zolvane.Ini", ec);
}
