/*
 * Resolves stored colour values to concrete RGB and does the arithmetic on them: shading,
 * luminance and the choice of a legible caption colour. ColorToRGB is the gate: painting, shading
 * and the contrast check all pass a TColor through it before touching channels. System colours are
 * looked up in the application palette at each call and nothing is cached, so a changed palette
 * shows at the next call. Static initialisation also registers the number-to-TColor conversions
 * with Qt's meta-type system.
 */
#include "controls/Graphics.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

struct SystemColor {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The desktop's colour numbers, in their historical order, mapped onto palette roles.
constexpr std::array<std::optional<SystemColor>, 31> kSystemColors = {{
    SystemColor{QPalette::Active, QPalette::Button},           // 0 scroll bar
    SystemColor{QPalette::Active, QPalette::Window},           // 1 desktop
    SystemColor{QPalette::Active, QPalette::Highlight},        // 2 active caption
    SystemColor{QPalette::Inactive, QPalette::Mid},            // 3 inactive caption
    SystemColor{QPalette::Active, QPalette::Window},           // 4 menu
    SystemColor{QPalette::Active, QPalette::Base},             // 5 window
    SystemColor{QPalette::Active, QPalette::Shadow},           // 6 window frame
    SystemColor{QPalette::Active, QPalette::WindowText},       // 7 menu text
    SystemColor{QPalette::Active, QPalette::Text},             // 8 window text
    SystemColor{QPalette::Active, QPalette::HighlightedText},  // 9 caption text
    SystemColor{QPalette::Active, QPalette::Window},           // 10 active border
    SystemColor{QPalette::Inactive, QPalette::Window},         // 11 inactive border
    SystemColor{QPalette::Active, QPalette::Mid},              // 12 application workspace
    SystemColor{QPalette::Active, QPalette::Highlight},        // 13 highlight
    SystemColor{QPalette::Active, QPalette::HighlightedText},  // 14 highlighted text
    SystemColor{QPalette::Active, QPalette::Button},           // 15 button face
    SystemColor{QPalette::Active, QPalette::Dark},             // 16 button shadow
    SystemColor{QPalette::Disabled, QPalette::Text},           // 17 grey text
    SystemColor{QPalette::Active, QPalette::ButtonText},       // 18 button text
    SystemColor{QPalette::Inactive, QPalette::WindowText},     // 19 inactive caption text
    SystemColor{QPalette::Active, QPalette::Light},            // 20 button highlight
    SystemColor{QPalette::Active, QPalette::Shadow},           // 21 3D dark shadow
    SystemColor{QPalette::Active, QPalette::Midlight},         // 22 3D light
    SystemColor{QPalette::Active, QPalette::ToolTipText},      // 23 info text
    SystemColor{QPalette::Active, QPalette::ToolTipBase},      // 24 info background
    std::nullopt,                                              // 25 unused
    SystemColor{QPalette::Active, QPalette::Link},             // 26 hot light
    SystemColor{QPalette::Active, QPalette::Highlight},        // 27 active caption gradient
    SystemColor{QPalette::Inactive, QPalette::Mid},            // 28 inactive caption gradient
    SystemColor{QPalette::Active, QPalette::Highlight},        // 29 menu highlight
    SystemColor{QPalette::Active, QPalette::Window},           // 30 menu bar
}};

// The channel readers expect a plain RGB value. A system colour must go through ColorToRGB first,
// or its number is taken for a channel: Red(clBtnFace) would give 15.
constexpr int Red(TColor c) { return c.Value() & 0xFF; }
constexpr int Green(TColor c) { return (c.Value() >> 8) & 0xFF; }
constexpr int Blue(TColor c) { return (c.Value() >> 16) & 0xFF; }
// Does no masking: each part must be within 0 to 255, or it spills into the neighbouring channel.
constexpr TColor Rgb(int r, int g, int b) { return TColor(r | (g << 8) | (b << 16)); }

}  // namespace

TColor ColorToRGB(TColor color) {
    if (!color.IsSystemColor()) return TColor(color.Value() & 0xFFFFFF);
    // Only the low byte selects the entry: clBtnFace, 0xFF00000F, gives 15 and so the active
    // Button role.
    const unsigned index = color.Value() & 0xFF;
    // An unknown number reads as black, as the desktop answers for one.
    if (index >= kSystemColors.size() || !kSystemColors[index]) return clBlack;
    const QColor c =
        QGuiApplication::palette().color(kSystemColors[index]->group, kSystemColors[index]->role);
    return Rgb(c.red(), c.green(), c.blue());
}

QColor ToQColor(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return QColor(Red(rgb), Green(rgb), Blue(rgb));
}

// Alpha is dropped, and the result is a plain value that no longer follows the palette.
TColor FromQColor(const QColor& color) { return Rgb(color.red(), color.green(), color.blue()); }

// A system colour comes back as fixed RGB. Lightening clMaroon (128, 0, 0) by 160 gives (255, 160,
// 160), the red being held at 255.
TColor Lighten(TColor color, int amount) {
    const TColor c = ColorToRGB(color);
    auto up = [amount](int channel) { return std::clamp(channel + amount, 0, 255); };
    return Rgb(up(Red(c)), up(Green(c)), up(Blue(c)));
}

TColor Darken(TColor color, int amount) {
    const TColor c = ColorToRGB(color);
    auto down = [amount](int channel) { return std::clamp(channel - amount, 0, 255); };
    return Rgb(down(Red(c)), down(Green(c)), down(Blue(c)));
}

double RelativeLuminance(const QColor& color) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        // The sRGB curve is a straight line near black and a power above it: channel 10 (0.039)
        // takes the line, channel 11 (0.043) the power.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor CaptionColorFor(TColor face, const QColor& preferred) {
    const QColor background = ToQColor(face);
    if (ContrastRatio(preferred, background) >= kMinCaptionContrast) return preferred;
    const QColor black(Qt::black), white(Qt::white);
    // On clYellow, white reaches about 1.07 and black about 19.6, so black is taken; a tie also
    // gives black. Even at the worst luminance, near 0.18, both reach about 4.58, just above
    // kMinCaptionContrast.
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

namespace {
// Stored forms and property writes by name hand colours over as plain numbers.
const bool kColorConverters = [] {
    QMetaType::registerConverter<int, TColor>([](int v) { return TColor(v); });
    // A system colour written as a positive number does not fit an int: 4278190095 arrives here
    // and narrows to the same bits as -16777201, which is clBtnFace.
    QMetaType::registerConverter<qlonglong, TColor>([](qlonglong v) { return TColor(v); });
    // Goes through 64 bits because converting a double beyond the int range straight to 32 bits is
    // undefined.
    QMetaType::registerConverter<double, TColor>([](double v) { return TColor(qlonglong(v)); });
    return true;
}();
}  // namespace
