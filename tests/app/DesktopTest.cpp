// The program as the desktop sees it: one icon for all its windows, Qt's own texts in the
// user's language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "app/Desktop.h"

namespace {

TEST(Desktop, EveryWindowSharesTheProgramsIcon) {
    Desktop::Integrate();
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    EXPECT_EQ(QGuiApplication::desktopFileName(), Desktop::kAppId);
}

TEST(Desktop, QtsOwnTextsFollowTheLocale) {
    // The time entry's context menu.
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_TRUE(Desktop::LoadQtTranslations()) << "Qt's Japanese translations are missing";
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), undo);
    EXPECT_NE(QCoreApplication::translate("QAbstractSpinBox", "&Step up"), "&Step up");
    QLocale::setDefault(QLocale::c());
}

}  // namespace
