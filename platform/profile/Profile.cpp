#include "platform/profile/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::atomic<TProfileCommitHook> commitHook{nullptr};
// Writes are read-modify-replace; two at once in one process would lose one of them.
std::mutex writeMutex;

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        return lower(x) == lower(y);
    });
}

// ---- The file as lines ------------------------------------------------------------------

struct Line {
    enum Kind { kOther, kSection, kKey };
    std::string text;    // without its line ending
    std::string ending;  // "\r\n", "\n", or "" for a last line without one
    Kind kind = kOther;
    std::string name;     // trimmed section or key name
    size_t valuePos = 0;  // keys: where the value starts, after '=' and the blanks behind it
};

void Classify(Line& line) {
    const std::string_view text = line.text;
    const std::string_view t = Trim(text);
    line.kind = Line::kOther;
    if (t.empty() || t.front() == ';') return;  // blank line or comment
    if (t.front() == '[') {
        std::string_view name = t.substr(1);
        name = name.substr(0, name.find(']'));
        line.kind = Line::kSection;
        line.name = Trim(name);
        return;
    }
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    line.kind = Line::kKey;
    line.name = Trim(text.substr(0, eq));
    const size_t value = text.find_first_not_of(kBlanks, eq + 1);
    line.valuePos = value == std::string_view::npos ? text.size() : value;
}

class Document {
public:
    explicit Document(std::string_view data) {
        if (data.starts_with(kUtf8Bom)) {
            bom_ = kUtf8Bom;
            data.remove_prefix(kUtf8Bom.size());
        }
        bool eolKnown = false;
        while (!data.empty()) {
            Line line;
            const size_t nl = data.find('\n');
            std::string_view piece = data.substr(0, nl);
            if (nl == std::string_view::npos) {
                data = {};
            } else {
                data.remove_prefix(nl + 1);
                line.ending = piece.ends_with('\r') ? "\r\n" : "\n";
                if (piece.ends_with('\r')) piece.remove_suffix(1);
                if (!eolKnown) eol_ = line.ending;
                eolKnown = true;
            }
            line.text = piece;
            Classify(line);
            lines_.push_back(std::move(line));
        }
    }

    std::string Text() const {
        std::string out = bom_;
        for (const Line& line : lines_) out += line.text + line.ending;
        return out;
    }

    static constexpr size_t npos = std::string::npos;

    size_t FindSection(std::string_view name) const {
        name = Trim(name);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].kind == Line::kSection && SameName(lines_[i].name, name)) return i;
        return npos;
    }

    // One past the last line of the section that starts at `header`.
    size_t SectionEnd(size_t header) const {
        size_t i = header + 1;
        while (i < lines_.size() && lines_[i].kind != Line::kSection) ++i;
        return i;
    }

    size_t FindKey(size_t header, std::string_view name) const {
        name = Trim(name);
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
            if (lines_[i].kind == Line::kKey && SameName(lines_[i].name, name)) return i;
        return npos;
    }

    std::string_view Value(size_t key) const {
        std::string_view v = Trim(std::string_view(lines_[key].text).substr(lines_[key].valuePos));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }

    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        for (const Line& line : lines_)
            if (line.kind == Line::kSection) names.push_back(line.name);
        return names;
    }

    std::vector<std::string> KeyNames(size_t header) const {
        std::vector<std::string> names;
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
            if (lines_[i].kind == Line::kKey) names.push_back(lines_[i].name);
        return names;
    }

    void SetValue(std::string_view section, std::string_view key, std::string_view value) {
        const size_t header = FindSection(section);
        if (header == npos) {
            Append(npos, "[" + std::string(Trim(section)) + "]");
            Append(npos, KeyLine(key, value));
            return;
        }
        const size_t found = FindKey(header, key);
        if (found != npos) {
            Line& line = lines_[found];
            line.text = line.text.substr(0, line.valuePos) + std::string(value);
            return;
        }
        // After the section's last key, so that blank lines and comments that lead into the
        // next section stay where they are.
        size_t after = header;
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
            if (lines_[i].kind == Line::kKey) after = i;
        Append(after + 1, KeyLine(key, value));
    }

    void DeleteKey(std::string_view section, std::string_view key) {
        const size_t header = FindSection(section);
        if (header == npos) return;
        const size_t found = FindKey(header, key);
        if (found != npos) lines_.erase(lines_.begin() + found);
    }

    void DeleteSection(std::string_view section) {
        const size_t header = FindSection(section);
        if (header == npos) return;
        lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
    }

private:
    static std::string KeyLine(std::string_view key, std::string_view value) {
        return std::string(Trim(key)) + "=" + std::string(value);
    }

    // Inserts a line before `at` (npos: at the end), giving the line before it an ending.
    void Append(size_t at, std::string text) {
        if (at == npos) at = lines_.size();
        if (at > 0 && lines_[at - 1].ending.empty()) lines_[at - 1].ending = eol_;
        Line line;
        line.text = std::move(text);
        line.ending = eol_;
        Classify(line);
        lines_.insert(lines_.begin() + at, std::move(line));
    }

    std::string bom_;
    std::string eol_ = "\n";  // a new file gets the system's line ending
    std::vector<Line> lines_;
};

// ---- File access ------------------------------------------------------------------------

// Reads the whole file. A missing file reads as empty with `exists` false; any other
// failure returns false with errno set.
bool ReadWhole(const char* path, std::string& data, bool& exists, mode_t& mode) {
    data.clear();
    exists = false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    errno = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        if (error == 0 || S_ISDIR(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return false;
    }
    exists = true;
    mode = st.st_mode & 07777;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Replaces the file with `data`: temporary file in the same folder, flushed, renamed over
// the old one. The old file's permissions are kept; a new file gets 0666 less the umask.
bool Replace(const std::string& path, std::string_view data, bool exists, mode_t mode) {
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points to, not the link.
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    static std::mt19937 rng{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + "." + std::to_string(rng() % 1000000);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = WriteAll(fd, data) && (!exists || fchmod(fd, mode) == 0) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        if (TProfileCommitHook hook = commitHook.load()) hook(temp.c_str());
        ok = rename(temp.c_str(), target.c_str()) == 0;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    // Make the rename itself durable; the data is safe either way.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool BreaksLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Copies a zero-separated list the way the profile functions hand lists out.
uint32_t CopyList(const std::vector<std::string>& names, char* out, uint32_t size) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty() && size > 1) out[1] = '\0';
        return static_cast<uint32_t>(list.size());
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char* appName, const char* keyName,
                                  const char* defaultValue, char* returnedString, uint32_t size,
                                  const char* fileName) {
    if (returnedString == nullptr || size == 0) return 0;
    std::string data;
    bool exists = false;
    mode_t mode = 0;
    if (fileName == nullptr || !ReadWhole(fileName, data, exists, mode)) data.clear();
    const Document doc(data);

    if (appName == nullptr) return CopyList(doc.SectionNames(), returnedString, size);
    const size_t header = doc.FindSection(appName);
    if (keyName == nullptr) {
        return CopyList(
            header == Document::npos ? std::vector<std::string>{} : doc.KeyNames(header),
            returnedString, size);
    }

    std::string_view value;
    const size_t key = header == Document::npos ? Document::npos : doc.FindKey(header, keyName);
    if (key != Document::npos) {
        value = doc.Value(key);
    } else if (defaultValue != nullptr) {
        value = defaultValue;
        const size_t last = value.find_last_not_of(' ');
        value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    if (n > 0) std::memcpy(returnedString, value.data(), n);
    returnedString[n] = '\0';
    return static_cast<uint32_t>(n);
}

bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* string,
                                const char* fileName) {
    if (appName == nullptr || fileName == nullptr || *fileName == '\0') {
        errno = EINVAL;
        return false;
    }
    // A name or value that would read back as other lines is refused, not written.
    const std::string_view section = appName;
    const std::string_view key = keyName ? keyName : "";
    const std::string_view value = string ? string : "";
    const std::string_view trimmedKey = Trim(key);
    if (BreaksLine(section) || section.find(']') != std::string_view::npos || BreaksLine(key) ||
        key.find('=') != std::string_view::npos || trimmedKey.starts_with('[') ||
        trimmedKey.starts_with(';') || BreaksLine(value)) {
        errno = EINVAL;
        return false;
    }

    std::lock_guard lock(writeMutex);
    std::string old;
    bool exists = false;
    mode_t mode = 0;
    if (!ReadWhole(fileName, old, exists, mode)) return false;  // never overwrite unread data
    Document doc(old);
    if (keyName == nullptr) {
        doc.DeleteSection(section);
    } else if (string == nullptr) {
        doc.DeleteKey(section, key);
    } else {
        doc.SetValue(section, key, value);
    }
    const std::string updated = doc.Text();
    if (updated == old && (exists || updated.empty())) return true;
    return Replace(fileName, updated, exists, mode);
}

void SetProfileCommitHook(TProfileCommitHook hook) { commitHook.store(hook); }
