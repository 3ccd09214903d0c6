/*
 * Compiles a Japanese UTF-8 locale into a folder by running localedef for up to a minute.
 */
#include "tests/support/Locales.h"

#include <sys/wait.h>

#include <filesystem>

#include "tests/support/Processes.h"

bool MakeJapaneseLocale(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // An LC_CTYPE already there counts as done, so later calls skip the compile.
    if (std::filesystem::exists(folder + "/ja_JP.UTF-8/LC_CTYPE", ec)) return true;
    pid_t pid = SpawnProcess({"localedef", "-i", "ja_JP", "-f", "UTF-8", folder + "/ja_JP.UTF-8"});
    if (pid < 0) return false;
    int status = 0;
    if (!WaitForExit(pid, 60, &status)) {
        StopProcess(pid);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
