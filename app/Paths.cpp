#include "app/Paths.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/DynLib.h"

namespace Paths {
namespace {

// The installed places, relative to the executable's folder.
const QString kInstalledLibraries = QStringLiteral("../lib/zolvane");
const QString kInstalledHelp = QStringLiteral("../share/zolvane/help");

bool Writable(const QString& path) {
    return access(QFile::encodeName(path).constData(), W_OK) == 0;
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
    const QString file = QFile::decodeName(
        QByteArray::fromStdString(SharedLibraryFileName(QFile::encodeName(name).toStdString())));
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
    // An installed program cannot write beside itself; it would lose the settings at every
    // exit.
    if (Writable(info.absolutePath()) || (QFileInfo::exists(beside) && Writable(beside)))
        return beside;
    return ConfigFolder() + QStringLiteral("/zolvane/zolvane.Ini");
}

bool MakeSettingsFolder(const QString& iniFile) {
    return QDir().mkpath(QFileInfo(iniFile).absolutePath());
}

}  // namespace Paths
