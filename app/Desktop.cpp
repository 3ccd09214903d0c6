#include "app/Desktop.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Desktop {

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/zolvane-%1.png").arg(size));
    return icon;
}

bool LoadQtTranslations() {
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void Integrate() {
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName(kAppId);
    LoadQtTranslations();
}

}  // namespace Desktop
