// Captions stay legible on every face a lamp or a tri-state button shows, in a light and in a
// dark palette: measured on the drawn pixels, caption ink against the face beside it.

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <functional>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/Labels.h"
#include "controls/SomeBtns.h"

namespace {

// WCAG 2.x relative luminance and contrast ratio, written out here from the definition.
double Luminance(QRgb rgb) {
    const auto lin = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(rgb)) + 0.7152 * lin(qGreen(rgb)) + 0.0722 * lin(qBlue(rgb));
}
double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Ink {
    double contrast = 1;  // of the caption's strongest pixel against the face
    int legible = 0;      // pixels that stand out from the face by 4.5:1 or more
};

// The face is read at 'facePoint'; the caption is looked for inside 'area'.
Ink MeasureInk(const QImage& image, QPoint facePoint, QRect area) {
    const QRgb face = image.pixel(facePoint);
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double c = Contrast(image.pixel(x, y), face);
            ink.contrast = std::max(ink.contrast, c);
            if (c >= 4.5) ++ink.legible;
        }
    return ink;
}

QPalette LightPalette() {
    QPalette p(QColor(0xEF, 0xEF, 0xEF), QColor(0xEF, 0xEF, 0xEF));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    return p;
}

// As dark desktop themes give it: dark faces, white text.
QPalette DarkPalette() {
    QPalette p(QColor(0x35, 0x35, 0x35), QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    return p;
}

class CaptionContrast : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        saved_ = QApplication::palette();
        QApplication::setPalette(GetParam() ? DarkPalette() : LightPalette());
    }
    void TearDown() override {
        QApplication::setPalette(saved_);
        FlickerTicks(4);
        BlinkTicks(4);
    }

    // Every face: off, on, both phases of the blink and the flash.
    struct Face {
        const char* name;
        std::function<void()> show;
    };
    template <class Control>
    std::vector<Face> Faces(Control& c, const std::function<void()>& tick) {
        const auto blinkUntil = [&c, tick](TColor colour) {
            return [&c, tick, colour] {
                c.SetLampState(tsBlink);
                for (int i = 0; i < 8 && c.Color() != colour; ++i) tick();
                ASSERT_EQ(c.Color(), colour);
            };
        };
        return {{"off", [&c] { c.SetLampState(tsOff); }},
                {"on", [&c] { c.SetLampState(tsOn); }},
                {"blink off phase", blinkUntil(c.OffColor())},
                {"blink colour phase", blinkUntil(c.BlinkColor())},
                {"flash", [&c] {
                     c.SetLampState(tsOff);
                     c.SetOneShotEnabled(true);
                     ASSERT_EQ(c.Color(), c.OneShotColor());
                 }}};
    }

    QPalette saved_;
};

TEST_P(CaptionContrast, TriStateButtonCaptionStandsOutFromEveryFace) {
    TTriStateBtn button;
    button.SetOffText("Start");
    button.SetOnText("Pouse");
    button.SetBlinkText("ReStart");
    button.SetBevelStyle(cbRaised);
    QFont font("Noto Sans CJK JP");
    font.setPixelSize(12);
    button.setFont(font);
    button.resize(81, 41);
    for (const Face& face : Faces(button, [] { BlinkTicks(); })) {
        SCOPED_TRACE(face.name);
        face.show();
        if (testing::Test::HasFatalFailure()) return;
        const QImage image = button.grab().toImage();
        const Ink ink = MeasureInk(image, {5, 20}, QRect(6, 6, 69, 29));
        EXPECT_GE(ink.contrast, 4.5);
        EXPECT_GE(ink.legible, 15) << "caption hardly drawn";
        button.SetOneShotEnabled(false);
    }
}

TEST_P(CaptionContrast, LampCaptionStandsOutFromEveryFace) {
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setAlignment(Qt::AlignCenter);
    QFont font("Noto Sans CJK JP");
    font.setPixelSize(40);
    lamp.setFont(font);
    lamp.setGeometry(0, 0, 200, 60);
    lamp.SetCaption("00:12:34");
    for (const Face& face : Faces(lamp, [] { FlickerTicks(); })) {
        SCOPED_TRACE(face.name);
        face.show();
        if (testing::Test::HasFatalFailure()) return;
        const QImage image = lamp.grab().toImage();
        const Ink ink = MeasureInk(image, {2, 2}, QRect(10, 5, 180, 50));
        EXPECT_GE(ink.contrast, 4.5);
        EXPECT_GE(ink.legible, 100) << "caption hardly drawn";
        lamp.SetOneShotEnabled(false);
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, CaptionContrast, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// The palette's own text colour is kept wherever it is legible; a transparent lamp, drawn
// on its parent's background, always keeps it.
TEST(CaptionColour, KeepsThePalettesTextWhereItIsLegible) {
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    TTriStateLamp lamp;
    lamp.SetAutoSize(false);
    lamp.setGeometry(0, 0, 100, 40);
    lamp.SetCaption("88");
    QFont font("Noto Sans CJK JP");
    font.setPixelSize(30);
    font.setStyleStrategy(QFont::NoAntialias);
    lamp.setFont(font);
    const auto inkPixels = [&lamp](QRgb colour) {
        const QImage image = lamp.grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) | 0xFF000000) == colour;
        return n;
    };
    EXPECT_GT(inkPixels(qRgb(255, 255, 255)), 20) << "white on the dark off face";
    lamp.SetLampState(tsOn);
    EXPECT_EQ(inkPixels(qRgb(255, 255, 255)), 0) << "no white on cyan";
    lamp.SetTransparent(true);
    EXPECT_GT(inkPixels(qRgb(255, 255, 255)), 20) << "transparent: the palette's white";
    QApplication::setPalette(saved);
}

}  // namespace
