#include "platform/profile/Profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

std::atomic<TProfileCommitHook*> commitHook{nullptr};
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

// What a line says ends at a zero byte, as a text handed out does; the rest of the line is
// kept in the file but not read.
std::string_view Said(const std::string& text) {
    return std::string_view(text).substr(0, text.find('\0'));
}

void Classify(Line& line) {
    const std::string_view text = Said(line.text);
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
        lines_.reserve(static_cast<size_t>(std::ranges::count(data, '\n')) + 1);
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
        std::string_view v = Trim(Said(lines_[key].text).substr(lines_[key].valuePos));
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

enum class FileKind { kMissing, kRegular, kOther };

// Reads the whole file when it is a regular one; anything else is not read and comes back
// as kOther. Never blocks: the name is looked at before it is opened, opened without waiting
// for a writer (a FIFO would wait for good), and looked at again once open. Returns false
// (errno set) when a regular file cannot be read.
bool ReadWhole(const char* path, std::string& data, FileKind& kind, struct stat& st) {
    data.clear();
    kind = FileKind::kMissing;
    if (stat(path, &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) {
        kind = FileKind::kOther;
        return true;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // swapped for something else after the first look
        close(fd);
        kind = FileKind::kOther;
        return true;
    }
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
            data.clear();
            errno = error;
            return false;
        }
    }
    close(fd);
    kind = FileKind::kRegular;
    return true;
}

bool InGroup(gid_t gid) {
    if (gid == getegid()) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the file's mode bits let the effective user write it: the owner's bits for its
// owner, else the group's for a member, else the others'. Root gets no exception, so a
// read-only file stays read-only for it too.
bool MayWrite(const struct stat& st) {
    if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// Whether a symbolic link may be followed on the way to the file: only one of the user's
// own, or of root's (who owns the system anyway). A link another user planted (beside a
// file root writes, in a folder that user controls) would otherwise make the write land
// wherever that user likes: the rule of protected symlinks, kept in every folder.
bool MayFollow(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

// Where new contents go: the path with every symbolic link on it resolved, one component at a
// time, so that each link can be judged. A link that leads nowhere fails; one that may not be
// followed fails with EACCES; too many links with ELOOP. A missing last component is where a
// new file goes.
bool Target(const char* path, std::string& target) {
    std::string pending = path;
    std::string done;  // resolved so far, without links
    if (pending.empty() || pending[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (here == nullptr) return false;
        done = here;
        free(here);
        if (done == "/") done.clear();
    }
    int links = 0;
    size_t ownTail = pending.size();  // the end of `pending` that is still the path's own
    while (!pending.empty()) {
        const size_t start = pending.find_first_not_of('/');
        if (start == std::string::npos) break;
        const size_t end = pending.find('/', start);
        const std::string name =
            pending.substr(start, end == std::string::npos ? end : end - start);
        const bool own = start >= pending.size() - ownTail;
        pending.erase(0, end == std::string::npos ? pending.size() : end);
        ownTail = std::min(ownTail, pending.size());
        if (name == ".") continue;
        if (name == "..") {
            done.erase(std::min(done.size(), done.rfind('/')));
            continue;
        }
        const std::string next = done + "/" + name;
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) {
            // Only the file itself may be missing, not what a link leads to.
            if (errno != ENOENT || !own || pending.find_first_not_of('/') != std::string::npos)
                return false;
            done = next;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (!MayFollow(st)) {
            errno = EACCES;
            return false;
        }
        if (++links > 40) {
            errno = ELOOP;
            return false;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t n = readlink(next.c_str(), to.data(), to.size());
        if (n < 0) return false;
        to.resize(static_cast<size_t>(n));
        if (!to.empty() && to[0] == '/') done.clear();
        pending = to + pending;
    }
    target = done.empty() ? "/" : done;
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

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempTagLength = 6;
constexpr std::string_view kTempTagChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsTempOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kTempMark.size() + kTempTagLength) return false;
    if (!name.starts_with(base) || name.substr(base.size(), kTempMark.size()) != kTempMark)
        return false;
    const std::string_view tag = name.substr(base.size() + kTempMark.size());
    return tag.find_first_not_of(kTempTagChars) == std::string_view::npos;
}

struct Place {
    std::string dir;
    std::string base;
};

Place PlaceOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the temporary files of `place` that writers killed at work left behind: named as
// this code names them, regular, ours, and not locked (a writer holds a lock on its
// temporary file for as long as it exists, and a dead one holds none).
void RemoveLeftovers(const Place& place) {
    DIR* dir = opendir(place.dir.c_str());
    if (dir == nullptr) return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!IsTempOf(entry->d_name, place.base)) continue;
        const int fd =
            openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        struct stat now {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            unlinkat(dirFd, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

// A new temporary file beside the target, locked; -1 with errno set when none can be made.
int CreateTemp(const Place& place, std::string& temp) {
    static std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kTempTagChars.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (size_t i = 0; i < kTempTagLength; ++i) tag += kTempTagChars[pick(rng)];
        temp = place.dir + "/" + place.base + std::string(kTempMark) + tag;
        const int fd =
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Locked before anyone may take it for a leftover; if someone did in between, the
        // name is gone and another is tried.
        struct stat mine {};
        struct stat there {};
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0 && lstat(temp.c_str(), &there) == 0 &&
            mine.st_ino == there.st_ino && mine.st_dev == there.st_dev)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Rewrites a file in place: for a file the user may write whose owner or group a
// replacement could not keep, or whose folder the user may not write. Keeps all three, but a
// crash during it can leave the file part old, part new.
bool Overwrite(const std::string& target, std::string_view data, const struct stat& old) {
    const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && (st.st_dev != old.st_dev || st.st_ino != old.st_ino || !S_ISREG(st.st_mode))) {
        errno = EAGAIN;  // replaced meanwhile
        ok = false;
    }
    ok = ok && WriteAll(fd, data) && ftruncate(fd, static_cast<off_t>(data.size())) == 0 &&
         fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// Replaces the target with `data`: temporary file beside it, flushed, renamed over it. An
// old file (`old` not null) keeps its owner, group and mode; a new one gets 0666 less the
// umask.
bool Replace(const std::string& target, std::string_view data, const struct stat* old) {
    const Place place = PlaceOf(target);
    RemoveLeftovers(place);
    std::string temp;
    const int fd = CreateTemp(place, temp);
    if (fd < 0) {
        if (old && (errno == EACCES || errno == EPERM)) return Overwrite(target, data, *old);
        return false;
    }
    bool ok = true;
    if (old) {
        struct stat mine {};
        ok = fstat(fd, &mine) == 0;
        if (ok && (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
            fchown(fd, old->st_uid, old->st_gid) != 0) {
            if (errno == EPERM) {
                unlink(temp.c_str());
                close(fd);
                return Overwrite(target, data, *old);
            }
            ok = false;
        }
        ok = ok && fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, data) && fsync(fd) == 0;
    int error = errno;
    if (ok) {
        if (TProfileCommitHook* hook = commitHook.load()) hook->Committing(temp.c_str());
        ok = rename(temp.c_str(), target.c_str()) == 0;
        error = errno;
    }
    if (!ok) unlink(temp.c_str());
    close(fd);  // only now: the lock keeps the temporary file from being taken for a leftover
    if (!ok) {
        errno = error;
        return false;
    }
    // Make the rename itself durable; the data is safe either way.
    const int dirFd = open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    FileKind kind = FileKind::kMissing;
    struct stat st {};
    if (fileName == nullptr || !ReadWhole(fileName, data, kind, st)) data.clear();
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
    const TProfileWrite write{appName, keyName, string};
    return WritePrivateProfileBatch(&write, 1, fileName);
}

bool WritePrivateProfileBatch(const TProfileWrite* writes, size_t count, const char* fileName) {
    if (fileName == nullptr || *fileName == '\0' || (writes == nullptr && count > 0)) {
        errno = EINVAL;
        return false;
    }
    // A name or value that would read back as other lines is refused, not written.
    for (size_t i = 0; i < count; ++i) {
        if (writes[i].appName == nullptr) {
            errno = EINVAL;
            return false;
        }
        const std::string_view section = writes[i].appName;
        const std::string_view key = writes[i].keyName ? writes[i].keyName : "";
        const std::string_view value = writes[i].string ? writes[i].string : "";
        const std::string_view trimmedKey = Trim(key);
        if (BreaksLine(section) || section.find(']') != std::string_view::npos || BreaksLine(key) ||
            key.find('=') != std::string_view::npos || trimmedKey.starts_with('[') ||
            trimmedKey.starts_with(';') || BreaksLine(value)) {
            errno = EINVAL;
            return false;
        }
    }

    std::lock_guard lock(writeMutex);
    std::string target;
    if (!Target(fileName, target)) return false;
    std::string old;
    FileKind kind = FileKind::kMissing;
    struct stat st {};
    if (!ReadWhole(target.c_str(), old, kind, st)) return false;  // never overwrite unread data
    if (kind == FileKind::kOther) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const bool exists = kind == FileKind::kRegular;
    if (exists && !MayWrite(st)) {
        errno = EACCES;
        return false;
    }
    Document doc(old);
    for (size_t i = 0; i < count; ++i) {
        const TProfileWrite& w = writes[i];
        if (w.keyName == nullptr) {
            doc.DeleteSection(w.appName);
        } else if (w.string == nullptr) {
            doc.DeleteKey(w.appName, w.keyName);
        } else {
            doc.SetValue(w.appName, w.keyName, w.string);
        }
    }
    const std::string updated = doc.Text();
    if (updated == old && (exists || updated.empty())) {
        RemoveLeftovers(PlaceOf(target));
        return true;
    }
    if (!exists) {
        struct stat folder {};
        if (stat(PlaceOf(target).dir.c_str(), &folder) == 0 && !MayWrite(folder)) {
            errno = EACCES;
            return false;
        }
    }
    return Replace(target, updated, exists ? &st : nullptr);
}

bool ProfileMayWrite(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string target;
    struct stat st {};
    return Target(path, target) && stat(target.c_str(), &st) == 0 && MayWrite(st);
}

TProfileCommitHook* SetProfileCommitHook(TProfileCommitHook* hook) {
    return commitHook.exchange(hook);
}
