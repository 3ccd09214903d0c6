/*
 * Builds a fresh program folder under /tmp from a recursive copy that then loses its settings
 * file.
 */
#include "tests/support/ProgramFolder.h"

#include <stdlib.h>

#include <filesystem>

namespace fs = std::filesystem;

void CopyProgramFolder(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    std::error_code ec;
    // Passing ec keeps a failed removal from raising an exception.
    fs::remove(fs::path(to) / "zolvane.Ini", ec);
}

std::string MakeProgramHome(const std::string& from, const std::string& prefix) {
    std::string dir = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    fs::create_directories(dir + "/runtime");
    fs::permissions(dir + "/runtime", fs::perms::owner_all);
    CopyProgramFolder(from, dir + "/bin");
    return dir;
}
