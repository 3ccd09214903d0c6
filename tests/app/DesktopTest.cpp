// The program as the desktop sees it: one icon for all its windows, Qt's own texts in the
// user's language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "app/Desktop.h"

namespace {

TEST(Desktop, EveryWindowSharesTheProgramsIcon) {
    Desktop::Integrate();
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int size : {16, 24, 32, 48, 64}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    // The larger ones come from the icon theme, not from every window's property.
    EXPECT_FALSE(sizes.contains(QSize(128, 128)));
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

// The bus is switched off only where there is none to be had: a bus named in the environment
// or the user's bus socket in the runtime folder is used as it is.
TEST(Desktop, SessionBusIsSwitchedOffOnlyWhereThereIsNone) {
    QTemporaryDir withBus, withoutBus;
    ASSERT_TRUE(withBus.isValid() && withoutBus.isValid());
    QFile socket(QDir(withBus.path()).filePath("bus"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    const QByteArray address = "unix:path=/run/user/1000/bus";
    EXPECT_EQ(Desktop::SessionBusFor(address, withoutBus.path()), "");
    EXPECT_EQ(Desktop::SessionBusFor(address, withBus.path()), "");
    EXPECT_EQ(Desktop::SessionBusFor("", withBus.path()), "");
    EXPECT_EQ(Desktop::SessionBusFor("", withoutBus.path()), "disabled:");
    EXPECT_EQ(Desktop::SessionBusFor("", ""), "disabled:");
}

// The program's own face draws every character as the system's Noto Sans CJK JP does: the
// window's texts from its own outlines, everything it lacks (the help pages' text) by falling
// back to the system's face. A character missing from both would come out as a box in one.
TEST(Desktop, OwnFaceDrawsAsTheSystemsNoto) {
    ASSERT_TRUE(Desktop::LoadUiFont()) << "built without its own face";
    QFont ours;
    ours.setFamilies({Desktop::kUiFamily, QStringLiteral("Noto Sans CJK JP")});
    ours.setPixelSize(24);
    ASSERT_EQ(QFontInfo(ours).family(), Desktop::kUiFamily);
    QFont system(QStringLiteral("Noto Sans CJK JP"));
    system.setPixelSize(24);
    ASSERT_EQ(QFontInfo(system).family(), "Noto Sans CJK JP");

    QString text = "現在時間 12:34:56 スタート～ チェックを入れると音声は消音します ファイル(F)";
    QFile page(ZOLVANE_SOURCE_DIR "/resources/help/contents.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    text += QString::fromUtf8(page.readAll()).remove(QRegularExpression("<[^>]*>"));
    const auto draw = [](const QFont& font, const QString& character) {
        QImage image(40, 32, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(4, 26, character);
        return image;
    };
    const QRawFont own = QRawFont::fromFont(QFont(Desktop::kUiFamily));
    QSet<QChar> seen;
    int ownGlyphs = 0;
    for (const QChar c : text) {
        if (c.isSpace() || c.isSurrogate() || seen.contains(c)) continue;
        seen.insert(c);
        ownGlyphs += own.supportsCharacter(c);
        EXPECT_EQ(draw(ours, c), draw(system, c)) << QString(c).toStdString();
    }
    EXPECT_GT(ownGlyphs, 50);                // the window's texts come from the own face
    EXPECT_LT(ownGlyphs, int(seen.size()));  // and the help pages' text from the system's
}

// X11 wherever an X display exists (XWayland included), Wayland only without one, and the
// user's own choice always.
TEST(Desktop, PlatformFollowsTheDisplaysThereAre) {
    struct Case {
        const char* chosen;
        const char* x11;
        const char* wayland;
        const char* platform;
    };
    for (const Case& c : {Case{"", ":0", "", "xcb"}, Case{"", ":0", "wayland-0", "xcb"},
                          Case{"", "", "wayland-0", "wayland"}, Case{"", "", "", "xcb"},
                          Case{"wayland", ":0", "wayland-0", ""}, Case{"xcb", "", "wayland-0", ""},
                          Case{"offscreen", "", "", ""}})
        EXPECT_EQ(Desktop::PlatformFor(c.chosen, c.x11, c.wayland), QByteArray(c.platform))
            << c.chosen << " / " << c.x11 << " / " << c.wayland;
}

// The whole title bar lands on the screen that holds most of it, as near as it can be.
TEST(Desktop, TitleBarIsKeptOnAScreen) {
    const QList<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const int w = 360;
    struct Case {
        QPoint wanted, expected;
    };
    for (const Case& c : {Case{{100, 200}, {100, 200}},     // on a screen already
                          Case{{-3, -30}, {0, 0}},          // above the first screen
                          Case{{1800, 500}, {1920, 500}},   // across both: onto the one with more
                          Case{{2000, 1050}, {2000, 994}},  // below the second, the nearer one
                          Case{{4000, 300}, {2840, 300}},   // right of every screen
                          Case{{-900, -900}, {0, 0}}})      // far off: the nearest screen
        EXPECT_EQ(Desktop::KeepTitleBarOnScreen(c.wanted, w, screens), c.expected)
            << c.wanted.x() << "," << c.wanted.y();
    // Wider than the screen: its left end stays on it.
    EXPECT_EQ(Desktop::KeepTitleBarOnScreen({-50, 10}, 3000, {{0, 0, 1920, 1080}}), QPoint(0, 10));
}

}  // namespace
