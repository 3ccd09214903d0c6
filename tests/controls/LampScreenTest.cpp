// The lamp on a real X display, where its face is kept on the server: what the screen shows
// after each blink and each new caption, read back from the display, is the face the lamp
// paints for its picture (grab), pixel for pixel, and reads as the caption filled from its
// outlines. A look sent only in part, or a picture left with an older caption, fails.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "ControlsTestSupport.h"
#include "InkCompare.h"
#include "controls/Labels.h"
#include "tests/support/VirtualDisplay.h"

namespace {

std::unique_ptr<VirtualDisplay> display;

// The lamp as the window shows it: a child of a top-level window, with the paints it got.
class ScreenLamp : public QObject {
public:
    explicit ScreenLamp(Qt::Alignment alignment = Qt::AlignCenter) : lamp(&window) {
        window.resize(360, 120);
        lamp.SetAutoSize(false);
        lamp.setGeometry(20, 20, 320, 80);
        lamp.setFont(DisplayFont(80));
        lamp.setAlignment(alignment);
        lamp.installEventFilter(this);
    }
    // Shows the window and waits until the lamp keeps its face on the server, which it makes
    // once it has been painted as any widget.
    bool Show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window) &&
               QTest::qWaitFor([this] { return lamp.ServerFace() != nullptr; }, 3000);
    }
    // Waits for the lamp's next showing of what it shows now: a paint, or a change the lamp's
    // face showed on the server from the pictures kept there, which needs none. The flicker
    // engine's own timer runs while the test waits: a blink that comes after the showing, in
    // the same pass of the event loop, has not reached the screen yet, so the lamp is waited
    // for once more.
    bool Painted() {
        do {
            if (!QTest::qWaitFor([this] { return Showings() > seen; }, 3000)) return false;
            seen = Showings();
        } while (!ShowsNow());
        return true;
    }
    int Showings() const {
        const TServerFace* face = lamp.ServerFace();
        return paints + (face ? int(face->Shown()) : 0);
    }
    // Whether the last showing was of the lamp's colour and caption now (a face's looks are
    // the lamp's colours).
    bool ShowsNow() const {
        if (const TServerFace* face = lamp.ServerFace())
            return face->ShownLook() == uint32_t(lamp.Color().Value()) &&
                   face->ShownText() == lamp.Caption();
        return paintedColor == lamp.Color() && paintedCaption == lamp.Caption();
    }
    // The lamp's part of the top-level window as the server holds it, in device pixels.
    QImage Screen() const {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        const qreal ratio = lamp.devicePixelRatioF();
        const QRect r = QRectF(QPointF(lamp.pos()) * ratio, QSizeF(lamp.size()) * ratio).toRect();
        // On the connection the lamp drew through: the server answers after its copies.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.winId()),
                          int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()),
                          ~0u),
            nullptr);
        if (!reply) return {};
        QImage image(r.size(), QImage::Format_RGB32);
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
        // 24-bit pixels in 32 bits, as the display's visual keeps them.
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                image.setPixel(x, y, 0xff000000u | pixels[y * r.width() + x]);
        free(reply);
        return image;
    }
    // What the lamp paints for its picture, in device pixels.
    QImage Picture() {
        QImage image = lamp.grab().toImage().convertToFormat(QImage::Format_RGB32);
        seen = Showings();  // that paint was the picture's
        image.setDevicePixelRatio(1);
        return image;
    }

    QWidget window;
    TTriStateLamp lamp;
    int paints = 0;
    int paintsWithoutFace = 0;
    int seen = 0;
    TColor paintedColor{};  // what the last paint showed
    QString paintedCaption;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (!lamp.ServerFace()) ++paintsWithoutFace;
            paintedColor = lamp.Color();
            paintedCaption = lamp.Caption();
        }
        return false;
    }
};

// Pixels that differ between two pictures of one size.
int Differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    if (n && qEnvironmentVariableIsSet("LAMP_SCREEN_DUMP")) {
        a.save("/tmp/lamp-screen.png");
        b.save("/tmp/lamp-picture.png");
    }
    return n;
}

TEST(TriStateLampOnScreen, EveryBlinkAndCaptionShowsThePaintedFace) {
    ScreenLamp shown;
    shown.lamp.SetCaption("00:05:00");
    shown.lamp.SetLampState(tsBlink);
    ASSERT_TRUE(shown.Show()) << "the lamp is drawn through the backing store on this display";
    ASSERT_TRUE(shown.lamp.testAttribute(Qt::WA_PaintOnScreen));
    // The window's first frame did not wait for the face.
    EXPECT_GE(shown.paintsWithoutFace, 1);

    QPalette dark = shown.lamp.palette();
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    struct Step {
        const char* caption;
        int ticks;  // the flicker engine's ticks before it: two change the colour
        bool darkFace;
    };
    // A countdown blinking twice a second, then what else a caption can be; the pictures of
    // the two colours each fall a caption behind the other, or more.
    const Step steps[] = {
        {"00:05:00", 2, false}, {"00:04:59", 0, false}, {"00:04:59", 2, false},
        {"00:04:58", 2, false}, {"00:04:57", 4, false}, {"00:04:50", 2, false},
        {"00:03:59", 2, false}, {"Stop", 2, false},     {"00:03:58", 2, false},
        {"1:00", 0, false},     {"1:00", 2, true},      {"0:59", 2, true},
        {"0:58", 2, true},
    };
    shown.Painted();
    for (const Step& step : steps) {
        if (step.darkFace) {
            shown.lamp.setPalette(dark);
            shown.lamp.SetOffColor(TColor(0x202020));
        }
        const QString what = QStringLiteral("%1 after %2 ticks").arg(step.caption).arg(step.ticks);
        FlickerTicks(step.ticks);
        shown.lamp.SetCaption(step.caption);
        ASSERT_TRUE(shown.Painted()) << what.toStdString();
        const QImage screen = shown.Screen(), picture = shown.Picture();
        ASSERT_EQ(screen.size(), picture.size()) << what.toStdString();
        EXPECT_EQ(Differing(screen, picture), 0) << what.toStdString();
        const QColor face = ToQColor(shown.lamp.Color());
        const QColor ink =
            CaptionColorFor(shown.lamp.Color(), shown.lamp.palette().color(QPalette::WindowText));
        // Read at the lamp's logical size, as the text filled from its outlines is.
        ExpectReadsAs(screen.scaled(shown.lamp.size()),
                      Reference(shown.lamp.size(), shown.lamp.font(), Qt::AlignCenter, step.caption,
                                face, ink),
                      face, ink, what);
    }
}

// A countdown's second changes and blinks, once every digit has been on the face in both
// colours, are copies on the server: nothing is painted, and the screen still shows what the
// lamp paints for its picture. Left aligned, a narrower caption leaves background where a
// character was. Pushed to the bottom, the digits' tops are cut off by the caption's area, and
// the lamp paints them as before.
TEST(TriStateLampOnScreen, SecondsAndBlinksAreCopiesOfKeptDigits) {
    struct Setup {
        const char* name;
        Qt::Alignment alignment;
        bool copies;  // whether the seconds are shown without painting
    } const setups[] = {
        {"centred", Qt::AlignCenter, true},
        {"left", Qt::AlignLeft | Qt::AlignVCenter, true},
        {"right", Qt::AlignRight | Qt::AlignVCenter, true},
        {"cut off", Qt::AlignRight | Qt::AlignBottom, false},
    };
    // Every digit and the colon in both colours, then a countdown over the hour with blinks
    // between the seconds, and captions of other lengths.
    const char* const warmUp[] = {"10:00", "9:59", "8:47", "7:36", "6:25", "5:14", "4:03",
                                  "3:12", "2:58", "1:49", "0:00"};
    const char* const counted[] = {"10:00", "9:59", "9:58", "9:57", "9:50", "9:49", "0:01",
                                   "10:10", "1:00", "0:59", "11:11", "0:00"};
    for (const Setup& setup : setups) {
        ScreenLamp shown(setup.alignment);
        shown.lamp.SetCaption(warmUp[0]);
        shown.lamp.SetLampState(tsBlink);
        ASSERT_TRUE(shown.Show()) << setup.name;
        shown.Painted();
        const auto check = [&](const QString& what) {
            ASSERT_TRUE(shown.Painted()) << what.toStdString();
            const QImage screen = shown.Screen(), picture = shown.Picture();
            ASSERT_EQ(screen.size(), picture.size()) << what.toStdString();
            EXPECT_EQ(Differing(screen, picture), 0) << what.toStdString();
        };
        for (const char* caption : warmUp)
            for (int blink = 0; blink < 2; ++blink) {
                FlickerTicks(2);
                shown.lamp.SetCaption(caption);
                check(QStringLiteral("%1: %2 warming up").arg(setup.name, caption));
            }
        const unsigned painted = shown.lamp.ServerFace()->Painted();
        for (const char* caption : counted) {
            shown.lamp.SetCaption(caption);
            check(QStringLiteral("%1: %2").arg(setup.name, caption));
            FlickerTicks(2);
            shown.lamp.update();  // as an exposure asks
            check(QStringLiteral("%1: %2 after a blink").arg(setup.name, caption));
        }
        if (setup.copies)
            EXPECT_EQ(shown.lamp.ServerFace()->Painted(), painted) << setup.name;
        else
            EXPECT_GT(shown.lamp.ServerFace()->Painted(), painted) << setup.name;
    }
}

// Once both colours hold every digit's picture, a tick's new caption and the blink it takes
// with it are copies on the server without a paint: shown at the end of the pass, together,
// whatever each change touched; while a window covers the lamp, what is covered shows the
// lamp's face when it is uncovered; hidden, the lamp shows what changed meanwhile when it is
// shown again.
TEST(TriStateLampOnScreen, ChangesShownFromKeptPicturesReachTheScreenWithoutARepaint) {
    ScreenLamp shown;
    shown.lamp.SetCaption("10:00");
    shown.lamp.SetLampState(tsBlink);
    shown.window.move(0, 0);
    ASSERT_TRUE(shown.Show());
    ASSERT_TRUE(shown.Painted());
    FlickerTicks(2);
    ASSERT_TRUE(shown.Painted());
    const auto expectScreenIsPicture = [&](const char* what, QRect part = {}) {
        const QImage screen = shown.Screen(), picture = shown.Picture();
        ASSERT_EQ(screen.size(), picture.size()) << what;
        if (part.isNull()) part = screen.rect();
        EXPECT_EQ(Differing(screen.copy(part), picture.copy(part)), 0) << what;
    };
    expectScreenIsPicture("warmed up");
    const unsigned painted = shown.lamp.ServerFace()->Painted();

    // In one pass: the last digit, then the third: the screen must hold both changes. Then a
    // tick's caption with the blink it takes with it.
    int paints = shown.paints;
    shown.lamp.SetCaption("10:01");
    shown.lamp.SetCaption("10:11");
    ASSERT_TRUE(shown.Painted());
    EXPECT_EQ(shown.paints, paints) << "repainted for changes whose pictures are kept";
    expectScreenIsPicture("two captions in one pass");
    paints = shown.paints;
    shown.lamp.SetCaption("10:10");
    FlickerTicks(2);
    ASSERT_TRUE(shown.Painted());
    EXPECT_EQ(shown.paints, paints) << "repainted for a blink";
    expectScreenIsPicture("a caption and a blink in one pass");

    // A window over the lamp's right half while the caption and the colour change.
    QWidget cover;
    cover.setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    const QPoint lampAt = shown.lamp.mapToGlobal(QPoint());
    cover.setGeometry(QRect(lampAt + QPoint(shown.lamp.width() / 2, 0),
                            QSize(shown.lamp.width() / 2, shown.lamp.height())));
    cover.setStyleSheet("background: #ff00ff");
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    paints = shown.paints;
    shown.lamp.SetCaption("10:12");
    FlickerTicks(2);
    shown.lamp.SetCaption("10:22");
    ASSERT_TRUE(shown.Painted());
    EXPECT_EQ(shown.paints, paints) << "repainted under a covering window";
    const qreal ratio = shown.lamp.devicePixelRatioF();
    expectScreenIsPicture("beside a covering window",
                          QRect(0, 0, int(shown.lamp.width() / 2 * ratio) - 1,
                                int(shown.lamp.height() * ratio)));
    paints = shown.paints;
    cover.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.paints > paints; }, 3000))
        << "no repaint of what the covering window left";
    ASSERT_TRUE(shown.Painted());
    expectScreenIsPicture("uncovered");

    // The window hidden, as in the tray, while the countdown goes on.
    shown.window.hide();
    shown.lamp.SetCaption("9:59");
    FlickerTicks(2);
    shown.lamp.SetCaption("9:58");
    shown.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    ASSERT_TRUE(shown.Painted());
    expectScreenIsPicture("shown again");
    EXPECT_EQ(shown.lamp.ServerFace()->Painted(), painted) << "pictures painted again";
}

// What the kept pictures were drawn with changes in the same pass as the next second: the
// font, the alignment (set on the label, which tells the lamp nothing), the caption's colour,
// the margin. The second must not be shown from the pictures of the look before.
TEST(TriStateLampOnScreen, ASecondAfterItsLookChangedIsNotShownFromTheOldPictures) {
    struct Change {
        const char* name;
        std::function<void(TTriStateLamp&)> apply;
    };
    const Change changes[] = {
        {"font", [](TTriStateLamp& l) { l.setFont(DisplayFont(64)); }},
        {"alignment", [](TTriStateLamp& l) { l.setAlignment(Qt::AlignLeft | Qt::AlignVCenter); }},
        {"ink",
         [](TTriStateLamp& l) {
             QPalette p = l.palette();
             p.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x00));
             l.setPalette(p);
         }},
        {"margin", [](TTriStateLamp& l) { l.setMargin(6); }},
    };
    for (const Change& change : changes) {
        ScreenLamp shown;
        shown.lamp.SetCaption("10:00");
        shown.lamp.SetLampState(tsBlink);
        ASSERT_TRUE(shown.Show()) << change.name;
        ASSERT_TRUE(shown.Painted());
        // Every digit on the face in both colours, so that the next second could be copies.
        for (const char* caption : {"9:59", "8:47", "7:36", "6:25", "5:14", "4:03", "3:12",
                                    "2:58", "1:49", "0:00"})
            for (int blink = 0; blink < 2; ++blink) {
                FlickerTicks(2);
                shown.lamp.SetCaption(caption);
                ASSERT_TRUE(shown.Painted()) << change.name << " " << caption;
            }
        // From a pass of the event loop, as the countdown's tick comes.
        QTimer::singleShot(0, &shown.lamp, [&] {
            change.apply(shown.lamp);
            shown.lamp.SetCaption("0:01");
        });
        ASSERT_TRUE(shown.Painted()) << change.name;
        const QImage screen = shown.Screen(), picture = shown.Picture();
        ASSERT_EQ(screen.size(), picture.size()) << change.name;
        EXPECT_EQ(Differing(screen, picture), 0) << change.name;
        // And the second after it, from the pictures of the new look.
        shown.lamp.SetCaption("0:02");
        ASSERT_TRUE(shown.Painted()) << change.name;
        const QImage next = shown.Screen(), nextPicture = shown.Picture();
        EXPECT_EQ(Differing(next, nextPicture), 0) << change.name << " the second after";
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    display = VirtualDisplay::Start(false, &error);
    if (!display) {
        std::fprintf(stderr, "no X display for the lamp: %s\n", error.c_str());
        return 0;
    }
    setenv("DISPLAY", display->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int code;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    display.reset();
    return code;
}
