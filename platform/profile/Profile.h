#pragma once
// Initialisation files ("[Section]" lines followed by "Key=Value" lines), read and written
// the way the program's settings file has always been handled: section and key names match
// without regard to ASCII case, blanks around names and values do not count, and a write
// changes only the line it concerns and keeps everything else of the file (other sections,
// keys, comments, order, line endings). Values are bytes.
//
// Every write replaces the file as a whole: the new contents go to a temporary file beside
// it (named after it plus ".tmp-" and six characters), are flushed to disk and renamed over
// the old file, so a reader (or a crash) sees either the old file or the new one, never a
// part of either. The replacement keeps the file's owner, group and mode; where it could
// not (another user's file that this user may write, or a folder this user may not write
// in), the file is rewritten in place instead. A temporary file that a killed writer left
// behind is removed by the next write.
//
// Only a regular file is read or written: anything else (a folder, a FIFO, a device, a
// link to one of them) reads as a missing file and cannot be written. A file is written only
// when its mode bits let the effective user write it, and a new file made only where its
// folder's do (for root too: a 0444 file is not written, nor a new one made in another
// user's 0755 folder); ProfileMayWrite tells beforehand. A symbolic link is written through to its
// target under the same rules, but only a link of the user's own or of root's: one another user
// planted (beside the file root writes in a folder that user controls, or anywhere along the way)
// fails with EACCES.

#include <cstddef>
#include <cstdint>

// Copies the value of `keyName` in section `appName` of `fileName` into `returnedString`
// (at most `size` - 1 bytes, always terminated) and returns the number of bytes copied.
// A missing file, section or key gives `defaultValue` (NULL = "", trailing blanks dropped).
// A value quoted at both ends with the same ' or " comes back without the quotes.
// With `keyName` NULL the key names of the section are copied instead, with `appName` NULL
// the section names, each terminated by a zero byte and the list by one more; a list that
// does not fit is cut and `size` - 2 is returned. Never blocks on what the name stands for.
uint32_t GetPrivateProfileStringA(const char* appName, const char* keyName,
                                  const char* defaultValue, char* returnedString, uint32_t size,
                                  const char* fileName);

// Sets `keyName` in section `appName` of `fileName` to `string`. A missing key is added at
// the end of its section, a missing section at the end of the file, a missing file is
// created. `string` NULL deletes the key, `keyName` NULL the whole section. Returns false
// (errno set) when the file cannot be read or written: EACCES when its mode does not let the
// user write it, EISDIR or EINVAL when it is no regular file, EINVAL too when a name or value
// would break the file's line structure (a line break, '=' in a key, ']' in a section).
// A write that changes nothing leaves the file untouched.
bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* string,
                                const char* fileName);

// Whether the mode bits of `path` (a file or a folder, after the symbolic links a write
// would follow) let the effective user write it, by the rule above. False for a missing path.
bool ProfileMayWrite(const char* path);

// One write of a batch, with the meanings of WritePrivateProfileStringA's arguments.
struct TProfileWrite {
    const char* appName;
    const char* keyName;
    const char* string;
};

// Applies `count` writes in order and puts the result in the file in one replacement: the
// file then holds all of them or, when the call fails or the process dies, none. Nothing is
// written when any one of them is refused.
bool WritePrivateProfileBatch(const TProfileWrite* writes, size_t count, const char* fileName);

// For tests: told once the new contents are complete on disk under `tempPath`, before they
// replace the file.
class TProfileCommitHook {
public:
    virtual ~TProfileCommitHook() = default;
    virtual void Committing(const char* tempPath) = 0;
};

// Puts `hook` in place (null: none, the default) and returns the one it replaces.
TProfileCommitHook* SetProfileCommitHook(TProfileCommitHook* hook);
