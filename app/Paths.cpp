#include "app/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/DynLib.h"
#include "platform/profile/Profile.h"

namespace Paths {
namespace {

// The installed places, relative to the executable's folder.
const QString kInstalledLibraries = QStringLiteral("../lib/zolvane");
const QString kInstalledHelp = QStringLiteral("../share/zolvane/help");
const QString kInstalledData = QStringLiteral("../share/zolvane");

// By the settings file's own rule: mode bits for the effective user, root included.
bool Writable(const QString& path) { return ProfileMayWrite(QFile::encodeName(path).constData()); }

QString LibraryFile(const QString& name) {
    return QFile::decodeName(
        QByteArray::fromStdString(SharedLibraryFileName(QFile::encodeName(name).toStdString())));
}

bool IsFolder(const QDir& folder, const QString& relative) {
    return QFileInfo(QDir::cleanPath(folder.filePath(relative))).isDir();
}

QString ConfigFolder() {
    // A relative XDG_CONFIG_HOME means nothing on its own, so it counts as unset.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

QString RunningExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

QString SpeechLibrary(const QString& exe, const QString& name) {
    if (name.contains('/')) return name;
    const QDir folder = QFileInfo(exe).absoluteDir();
    const QString file = LibraryFile(name);
    for (const QString& place : {QStringLiteral("."), kInstalledLibraries}) {
        const QDir dir(QDir::cleanPath(folder.filePath(place)));
        if (QFileInfo::exists(dir.filePath(file))) return dir.filePath(name);
    }
    return name;
}

QString HelpFile(const QString& exe) {
    const QDir folder = QFileInfo(exe).absoluteDir();
    const QString beside = folder.filePath(QStringLiteral("ZolvaneHelp.CHM"));
    const QString installed = QDir::cleanPath(folder.filePath(kInstalledHelp));
    if (!QFileInfo(folder.filePath(QStringLiteral("ZolvaneHelp"))).isDir() &&
        QFileInfo(installed).isDir())
        return installed;
    return beside;
}

QString SettingsFile(const QString& exe) {
    const QFileInfo info(exe);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf('.');
    const QString beside =
        info.absoluteDir().filePath((dot > 0 ? name.left(dot) : name) + QStringLiteral(".Ini"));
    const QString config = ConfigFolder() + QStringLiteral("/zolvane/zolvane.Ini");
    // A settings file the user keeps there goes on being used.
    if (QFileInfo(beside).isFile() && Writable(beside)) return beside;
    // The portable folder has the speech engine beside the program. An installed copy keeps
    // out of bin/ even where it could write there (a prefix in the home folder, or root).
    const QDir folder = info.absoluteDir();
    const bool portable =
        QFileInfo::exists(folder.filePath(LibraryFile(QString::fromLatin1(kSpeechLibrary))));
    const bool installed =
        IsFolder(folder, kInstalledLibraries) && IsFolder(folder, kInstalledData);
    if (!portable && installed) return config;
    return Writable(info.absolutePath()) ? beside : config;
}

bool MakeSettingsFolder(const QString& iniFile) {
    return QDir().mkpath(QFileInfo(iniFile).absolutePath());
}

}  // namespace Paths
