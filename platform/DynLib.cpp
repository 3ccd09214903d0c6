#include "platform/DynLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <filesystem>
#include <system_error>

namespace {

bool EndsWithDll(std::string_view name) {
    if (name.size() < 4) return false;
    std::string_view ext = name.substr(name.size() - 4);
    for (size_t i = 0; i < 4; ++i) {
        const char c = ext[i];
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (lower != ".dll"[i]) return false;
    }
    return true;
}

// The folder of the running executable, where the program's own libraries sit.
std::string ProgramFolder() {
    if (QCoreApplication::instance())
        return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

void* Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

std::string SharedLibraryFileName(std::string_view name) {
    if (!EndsWithDll(name)) return std::string(name);
    const size_t slash = name.rfind('/');
    const size_t baseStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(name.substr(0, baseStart));
    out += "lib";
    out += name.substr(baseStart, name.size() - 4 - baseStart);
    out += ".so";
    return out;
}

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName || !*fileName) return nullptr;
    const std::string file = SharedLibraryFileName(fileName);
    if (file.find('/') != std::string::npos) return Open(file);

    // A bare name would be searched by dlopen's own rules: try our folder explicitly first,
    // by full path, never relative to the current directory.
    const std::string folder = ProgramFolder();
    if (!folder.empty() && folder.front() == '/') {
        const std::string local = folder + '/' + file;
        if (access(local.c_str(), F_OK) == 0) return Open(local);
    }
    return Open(file);
}

void* GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName) return nullptr;
    return dlsym(module, procName);
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }
