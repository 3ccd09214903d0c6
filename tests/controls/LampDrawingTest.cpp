// The lamp's caption as a reader sees it: compared with the same text filled from its
// outlines (QPainterPath), a path that shares neither the lamp's glyph pictures nor Qt's
// glyph cache, so that a blank, misplaced or stale caption fails.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTest>
#include <algorithm>

#include "ControlsTestSupport.h"
#include "InkCompare.h"
#include "controls/Labels.h"

namespace {

// Draws lamps and holds the pictures against references by way of ExpectReadsAs. The first two
// tests render the lamp with grab(), over a table of layouts and then through changes of state and
// palette. The other two use ShownLamp, which shows a lamp in a window, collects the regions of
// its paint events and reads the window's pixels back, so that partial repaints are checked too.
// There the window has to be exposed before Show is called, or the first full paint could be taken
// for the caption's own.
struct Layout {
    QString caption;
    Qt::Alignment alignment;
    QSize size;
    int pixels;
};

TEST(TriStateLampDrawing, CaptionReadsAsTheTextFilledFromItsOutlines) {
    const Layout layouts[] = {
        {"00:00:00", Qt::AlignCenter, {320, 80}, 80},  // the remaining-time display
        {"23:59:59", Qt::AlignCenter, {320, 80}, 80},
        {"12:34:56", Qt::AlignLeft | Qt::AlignTop, {360, 110}, 72},
        {"7:08", Qt::AlignRight | Qt::AlignBottom, {200, 100}, 90},
        {"01:02", Qt::AlignCenter, {150, 40}, 30},  // small enough for Qt's glyph cache
        {"Start", Qt::AlignCenter, {320, 80}, 80},  // not digits: drawn as text
        {"残り 00:05", Qt::AlignCenter, {420, 100}, 70},
    };
    for (const Layout& l : layouts) {
        TTriStateLamp lamp;
        lamp.SetAutoSize(false);
        lamp.setGeometry(QRect(QPoint(), l.size));
        lamp.setFont(DisplayFont(l.pixels));
        lamp.setAlignment(l.alignment);
        lamp.SetLampState(tsOn);
        lamp.SetCaption(l.caption);
        const QColor background = ToQColor(clAqua),
                     ink = lamp.palette().color(QPalette::WindowText);
        // An ASSERT that fails inside ExpectReadsAs leaves only that helper, so the remaining
        // layouts are still drawn; the caption passed last tells which one failed.
        ExpectReadsAs(lamp.grab().toImage(),
                      Reference(l.size, lamp.font(), l.alignment, l.caption, background, ink),
                      background, ink, l.caption);
    }
}

TEST(TriStateLampDrawing, FollowsTheTextColourAndTheBlink) {
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 320, 80);
    lamp.setFont(DisplayFont(80));
    lamp.setAlignment(Qt::AlignCenter);
    lamp.SetCaption("00:04:59");
    lamp.SetLampState(tsBlink);
    // Each call grabs the lamp anew and reads its font then, so the same check serves after every
    // change below. The two colours fill the reference and also decide which pixels count as ink.
    const auto expect = [&](const QColor& background, const QColor& ink, const char* what) {
        ExpectReadsAs(
            lamp.grab().toImage(),
            Reference({320, 80}, lamp.font(), Qt::AlignCenter, "00:04:59", background, ink),
            background, ink, what);
    };
    // No tick has passed yet, so the blink is still in its off phase.
    expect(ToQColor(clBtnFace), lamp.palette().color(QPalette::WindowText), "off");
    // Two ticks of 250 ms make up the 500 ms phase, after which the blink colour shows.
    FlickerTicks(2);
    ASSERT_EQ(lamp.Color(), clYellow);
    expect(ToQColor(clYellow), lamp.palette().color(QPalette::WindowText), "blinking");
    QPalette light = lamp.palette();
    light.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    lamp.setPalette(light);
    // With three equal components the value is the same grey in either byte order, matching the
    // QColor expected below.
    lamp.SetOffColor(TColor(0x202020));
    lamp.SetLampState(tsOff);
    expect(QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0), "light on dark");
}

// A shown lamp on the platform's backing store, with the regions it was asked to repaint.
class ShownLamp : public QObject {
public:
    ShownLamp() {
        lamp.SetAutoSize(false);
        lamp.setGeometry(0, 0, 320, 80);
        lamp.setFont(DisplayFont(80));
        lamp.setAlignment(Qt::AlignCenter);
        lamp.SetLampState(tsOn);
        lamp.installEventFilter(this);
    }
    // Sets the caption and waits for its repaint; the region repainted.
    QRegion Show(const QString& caption) {
        // Cleared before the caption changes, so that earlier paints don't end the wait at once.
        painted = QRegion();
        lamp.SetCaption(caption);
        // An empty region means that no paint came within two seconds.
        if (!QTest::qWaitFor([this] { return !painted.isEmpty(); }, 2000)) return {};
        return painted;
    }
    // What the screen holds now.
    QImage Screen() const {
        // Reads the window as it stands; lamp.grab() would draw the whole lamp afresh and hide
        // digits left over from a partial repaint.
        return lamp.screen()->grabWindow(lamp.winId(), 0, 0, 320, 80).toImage();
    }
    QImage Expected(const QString& caption) const {
        return Reference({320, 80}, lamp.font(), Qt::AlignCenter, caption, ToQColor(clAqua), Ink());
    }
    QColor Ink() const { return lamp.palette().color(QPalette::WindowText); }

    TTriStateLamp lamp;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Regions add up, so several paints for one caption count together. Returning false lets
        // the event go on to the lamp, which still has to draw.
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST(TriStateLampDrawing, ANewSecondRepaintsOnlyTheDigitsThatChanged) {
    ShownLamp shown;
    if (shown.lamp.devicePixelRatioF() != 1)
        GTEST_SKIP() << "the offscreen screen hands back a scaled window unscaled";
    shown.lamp.SetCaption("00:03:00");
    shown.lamp.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.lamp));
    // "00:0" and "2:59" each hold three digits and a colon, so with digits of equal width the
    // centred caption splits at 160, half of 320.
    QRegion region = shown.Show("00:02:59");
    ASSERT_FALSE(region.isEmpty());
    // "00:0" stays: the left half is not repainted.
    EXPECT_GE(region.boundingRect().left(), 160) << region.boundingRect().left();
    // Only the last digit changes, 9 to 8. An empty region would fail here as well, since its
    // bounding rectangle starts at 0.
    region = shown.Show("00:02:58");
    EXPECT_GE(region.boundingRect().left(), 240) << region.boundingRect().left();
    EXPECT_LT(region.boundingRect().width(), 60);
    // The digits kept from earlier paints and the newly drawn one must together read as the whole
    // caption.
    ExpectReadsAs(shown.Screen(), shown.Expected("00:02:58"), ToQColor(clAqua), shown.Ink(),
                  "screen after two seconds");
}

TEST(TriStateLampDrawing, TheScreenHoldsEveryCaptionInTurnWithNothingLeftOver) {
    ShownLamp shown;
    if (shown.lamp.devicePixelRatioF() != 1)
        GTEST_SKIP() << "the offscreen screen hands back a scaled window unscaled";
    shown.lamp.SetCaption("00:10:00");
    shown.lamp.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.lamp));
    // The turns cover one changed digit, many changed digits, a shorter caption that moves when
    // centred, and a switch to letters and back.
    for (const QString caption :
         {"00:09:59", "00:09:58", "01:00:00", "1:00", "Stop", "11:11:11", "00:00:00"}) {
        // Neighbouring captions must differ, the first from "00:10:00" too, for a repaint to be
        // due at each turn.
        ASSERT_FALSE(shown.Show(caption).isEmpty()) << caption.toStdString();
        ExpectReadsAs(shown.Screen(), shown.Expected(caption), ToQColor(clAqua), shown.Ink(),
                      caption);
    }
}

}  // namespace
