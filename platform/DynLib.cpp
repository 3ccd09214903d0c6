#include "platform/DynLib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

thread_local std::string lastError;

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

bool ReadAt(int fd, void* out, size_t size, off_t offset) {
    return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

// Why the loader must not be given the open file 'fd', or empty. Only what would make the
// loader hang or crash is looked for; every other fault (not ELF, another machine's) the
// loader itself reports.
std::string Unloadable(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "通常のファイルではありません";
    const auto size = static_cast<uint64_t>(st.st_size);
    ElfW(Ehdr) header{};
    if (!ReadAt(fd, &header, sizeof header, 0)) return {};
    const bool ours = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
                      header.e_phentsize == sizeof(ElfW(Phdr));
    if (!ours) return {};
    const uint64_t tableEnd =
        uint64_t(header.e_phoff) + uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
    const std::string cut = "ファイルが途中で切れています (" + std::to_string(size) + " バイト, ";
    if (tableEnd > size)
        return cut + "プログラムヘッダーは " + std::to_string(tableEnd) + " バイトまで)";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        if (!ReadAt(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)))
            return std::strerror(errno);
        if (segment.p_type != PT_LOAD) continue;
        const uint64_t end = uint64_t(segment.p_offset) + uint64_t(segment.p_filesz);
        if (end < segment.p_offset || end > size)
            return cut + "読み込むセグメントは " + std::to_string(end) + " バイトまで)";
    }
    return {};
}

void* Open(const std::string& path, bool look) {
    if (look) {
        // Without waiting: opening a FIFO for reading blocks until a writer comes.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            lastError = path + ": " + std::strerror(errno);
            return nullptr;
        }
        const std::string why = Unloadable(fd);
        close(fd);
        if (!why.empty()) {
            lastError = path + ": " + why;
            return nullptr;
        }
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) {
        lastError.clear();
    } else {
        const char* why = dlerror();
        lastError = why ? why : path + ": 読み込めません";
    }
    return module;
}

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

std::string LibraryFileToLoad(std::string_view name) {
    const std::string file = SharedLibraryFileName(name);
    if (file.find('/') != std::string::npos) return file;
    // A bare name would be searched by dlopen's own rules: our folder comes first, by full
    // path, never relative to the current directory.
    const std::string folder = ProgramFolder();
    if (!folder.empty() && folder.front() == '/') {
        const std::string local = folder + '/' + file;
        if (access(local.c_str(), F_OK) == 0) return local;
    }
    return file;
}

HMODULE LoadLibraryA(const char* fileName) {
    if (!fileName || !*fileName) {
        lastError = "ライブラリの名前がありません";
        return nullptr;
    }
    const std::string file = LibraryFileToLoad(fileName);
    // The system's search opens only what its folders hold; what we name, we look at first.
    return Open(file, file.find('/') != std::string::npos);
}

void* GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName) {
        lastError = "ライブラリまたは名前がありません";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, procName);
    if (address) {
        lastError.clear();
    } else {
        const char* why = dlerror();
        lastError = why ? why : std::string(procName) + ": ありません";
    }
    return address;
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

const std::string& LastLibraryError() { return lastError; }
