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
#include "controls/Labels.h"

namespace {

QFont DisplayFont(int pixels) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(pixels);
    return font;
}

// 'caption' aligned in 'size' as text is aligned in its rectangle: the line's advance and its
// ascent plus descent centred or pushed to an edge.
QImage Reference(QSize size, const QFont& font, Qt::Alignment alignment, const QString& caption,
                 const QColor& background, const QColor& ink) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(caption), height = metrics.height();
    qreal x = 0, y = 0;
    if (alignment & Qt::AlignHCenter) x = (size.width() - width) / 2;
    if (alignment & Qt::AlignRight) x = size.width() - width;
    if (alignment & Qt::AlignVCenter) y = (size.height() - height) / 2;
    if (alignment & Qt::AlignBottom) y = size.height() - height;
    QPainterPath path;
    path.addText(QPointF(x, y + metrics.ascent()), font, caption);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, ink);
    return image;
}

// Pixels nearer the ink colour than the background.
std::vector<bool> InkMask(const QImage& image, const QColor& background, const QColor& ink) {
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    std::vector<bool> mask(size_t(image.width() * image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            mask[size_t(y) * size_t(image.width()) + size_t(x)] =
                distance(c, ink) < distance(c, background);
        }
    return mask;
}

struct Comparison {
    int referenceInk = 0;
    int unexplained = 0;  // ink in one picture with none within a pixel in the other
};

Comparison Compare(const QImage& drawn, const QImage& reference, const QColor& background,
                   const QColor& ink) {
    const int w = reference.width(), h = reference.height();
    // A drawing at a higher device pixel ratio is read at the reference's size.
    const std::vector<bool> a = InkMask(drawn.scaled(w, h), background, ink);
    const std::vector<bool> b = InkMask(reference, background, ink);
    const auto near = [&](const std::vector<bool>& m, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < w && ny < h &&
                    m[size_t(ny) * size_t(w) + size_t(nx)])
                    return true;
            }
        return false;
    };
    Comparison c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            c.referenceInk += b[i];
            if ((a[i] && !near(b, x, y)) || (b[i] && !near(a, x, y))) ++c.unexplained;
        }
    return c;
}

void ExpectReadsAs(const QImage& drawn, const QImage& reference, const QColor& background,
                   const QColor& ink, const QString& what) {
    const Comparison c = Compare(drawn, reference, background, ink);
    ASSERT_GT(c.referenceInk, 200) << what.toStdString();
    EXPECT_LT(c.unexplained, c.referenceInk / 50)
        << what.toStdString() << ": " << c.unexplained << " of " << c.referenceInk;
}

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
    const auto expect = [&](const QColor& background, const QColor& ink, const char* what) {
        ExpectReadsAs(
            lamp.grab().toImage(),
            Reference({320, 80}, lamp.font(), Qt::AlignCenter, "00:04:59", background, ink),
            background, ink, what);
    };
    expect(ToQColor(clBtnFace), lamp.palette().color(QPalette::WindowText), "off");
    FlickerTicks(2);
    ASSERT_EQ(lamp.Color(), clYellow);
    expect(ToQColor(clYellow), lamp.palette().color(QPalette::WindowText), "blinking");
    QPalette light = lamp.palette();
    light.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    lamp.setPalette(light);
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
        painted = QRegion();
        lamp.SetCaption(caption);
        if (!QTest::qWaitFor([this] { return !painted.isEmpty(); }, 2000)) return {};
        return painted;
    }
    // What the screen holds now.
    QImage Screen() const {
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
    QRegion region = shown.Show("00:02:59");
    ASSERT_FALSE(region.isEmpty());
    // "00:0" stays: the left half is not repainted.
    EXPECT_GE(region.boundingRect().left(), 160) << region.boundingRect().left();
    region = shown.Show("00:02:58");
    EXPECT_GE(region.boundingRect().left(), 240) << region.boundingRect().left();
    EXPECT_LT(region.boundingRect().width(), 60);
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
    for (const QString caption :
         {"00:09:59", "00:09:58", "01:00:00", "1:00", "Stop", "11:11:11", "00:00:00"}) {
        ASSERT_FALSE(shown.Show(caption).isEmpty()) << caption.toStdString();
        ExpectReadsAs(shown.Screen(), shown.Expected(caption), ToQColor(clAqua), shown.Ink(),
                      caption);
    }
}

}  // namespace
