/*
 * Turns a help file's name into a folder, a command into a page of that folder, and shows the page
 * in a text browser. Every command that shows something passes through Show, which keeps one
 * window for each folder and moves it to the new page when the same help is asked for again. The
 * table of windows is shared by the functions here and must cope with windows the user has closed.
 */
#include "platform/shell/HtmlHelp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextStream>
#include <QUrl>
#include <map>

namespace {

// A closed window deletes itself and its guarded pointer turns null, while the entry stays until
// Show refills it or HH_CLOSE_ALL clears the table.
std::map<QString, QPointer<QTextBrowser>>& Windows() {
    static std::map<QString, QPointer<QTextBrowser>> windows;
    return windows;
}

// Only the last suffix is dropped: "docs/A.B.CHM" gives "docs/A.B".
QString HelpFolder(const QString& file) {
    const QFileInfo info(file);
    if (info.isDir()) return file;
    return info.dir().filePath(info.completeBaseName());
}

// The topic of a help context number, from the folder's context.map.
QString ContextTopic(const QString& folder, uintptr_t context) {
    QFile map(QDir(folder).filePath("context.map"));
    if (!map.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&map);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        const int eq = line.indexOf('=');
        // With context 120, the line "120 = setup.html#audio" gives "setup.html#audio"; the first
        // matching line wins.
        if (eq > 0 && line.left(eq).trimmed().toULongLong() == context)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

QWidget* Show(const QString& folder, const QString& topic) {
    const QString page = topic.section('#', 0, 0);
    // An empty page needs its own test, because filePath("") names the folder, which may well
    // exist. A context number without a topic ends here.
    if (page.isEmpty() || !QFileInfo::exists(QDir(folder).filePath(page))) return nullptr;
    QPointer<QTextBrowser>& window = Windows()[folder];
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Zolvane ヘルプ"));
        window->setOpenLinks(true);
        window->resize(640, 520);
        // Closed from the keyboard as a viewer window is.
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
            QObject::connect(new QShortcut(keys, window), &QShortcut::activated, window,
                             &QWidget::close);
    }
    QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(page));
    // The anchor is set apart from the path, since fromLocalFile would take '#' as part of the
    // file's name.
    if (topic.contains('#')) url.setFragment(topic.section('#', 1));
    window->setSource(url);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace

QWidget* HtmlHelpA(QWidget*, const QString& file, uint32_t command, uintptr_t data) {
    const QString folder = HelpFolder(file);
    switch (command) {
        case HH_DISPLAY_TOPIC:
        case HH_DISPLAY_TOC:
            return Show(folder, QStringLiteral("contents.html"));
        case HH_DISPLAY_INDEX:
            return Show(folder, QStringLiteral("keywords.html"));
        case HH_HELP_CONTEXT:
            return Show(folder, ContextTopic(folder, data));
        case HH_CLOSE_ALL:
            for (auto& [name, window] : Windows())
                if (window) window->close();
            Windows().clear();
            return nullptr;
        default:
            return nullptr;
    }
}

int OpenHelpWindows() {
    int n = 0;
    for (auto& [name, window] : Windows())
        if (window && window->isVisible()) ++n;
    return n;
}
