// The window's exit write, alone, for kill trials: the same five keys through the same code
// (WriteStoredSettings), with one of two sets of values that differ in every key.
//
//   settings_exit_writer FILE once 0|1   one write of set 0 or 1
//   settings_exit_writer FILE loop       writes set 0, 1, 0, ... until killed; prints one
//                                        line on standard output before the first write
//   settings_exit_writer FILE check      exit status 0 when FILE is exactly one set's file,
//                                        1 when it holds whole keys of both sets (mixed),
//                                        2 when anything is missing or cut (truncated)
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "app/Settings.h"

namespace {

TStoredSettings Set(int n) {
    if (n == 0) return {100, 200, 30, false, QStringLiteral("01:02:03")};
    return {-12345, 67890, 100, true, QStringLiteral("23:59:59")};
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Same(const TStoredSettings& a, const TStoredSettings& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Volume == b.Volume && a.Mute == b.Mute &&
           a.TimeText == b.TimeText;
}

int Check(const QString& path) {
    QTemporaryDir scratch;
    const QByteArray actual = Bytes(path);
    for (int n = 0; n < 2; ++n) {
        const QString model = scratch.filePath(QString::number(n));
        WriteStoredSettings(model, Set(n));
        if (actual == Bytes(model)) return 0;
    }
    // Every key present with one of the two sets' values, but not all from one set.
    const TStoredSettings missing{INT32_MIN, INT32_MIN, INT32_MIN, false, QStringLiteral("-")};
    const TStoredSettings s = ReadStoredSettings(path, missing);
    const TStoredSettings a = Set(0), b = Set(1);
    const bool whole =
        (s.Left == a.Left || s.Left == b.Left) && (s.Top == a.Top || s.Top == b.Top) &&
        (s.Volume == a.Volume || s.Volume == b.Volume) &&
        (s.TimeText == a.TimeText || s.TimeText == b.TimeText) && actual.endsWith('\n');
    return whole && !Same(s, a) && !Same(s, b) ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE once 0|1 | loop | check\n", argv[0]);
        return 64;
    }
    const QString path = QFile::decodeName(argv[1]);
    const char* mode = argv[2];
    try {
        if (std::strcmp(mode, "once") == 0 && argc > 3) {
            WriteStoredSettings(path, Set(std::atoi(argv[3]) != 0));
            return 0;
        }
        if (std::strcmp(mode, "loop") == 0) {
            std::puts("writing");
            std::fflush(stdout);
            for (int n = 0;; n ^= 1) WriteStoredSettings(path, Set(n));
        }
        if (std::strcmp(mode, "check") == 0) return Check(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 70;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 64;
}
