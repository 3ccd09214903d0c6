#pragma once
// Colours as the controls store them: 0x00BBGGRR for plain RGB (red in the lowest byte),
// 0xFF0000nn for the desktop's system colour number nn, looked up whenever it is drawn or
// computed with, so that the controls follow the application palette.

#include <QColor>
#include <QMetaType>
#include <cstdint>

struct TColor {
    constexpr TColor() = default;
    constexpr explicit TColor(std::int64_t value) : value_(static_cast<std::int32_t>(value)) {}

    constexpr std::int32_t Value() const { return value_; }
    constexpr bool IsSystemColor() const { return value_ < 0; }

    friend constexpr bool operator==(TColor, TColor) = default;

private:
    std::int32_t value_ = 0;
};
Q_DECLARE_METATYPE(TColor)

inline constexpr TColor clBlack{0x000000};
inline constexpr TColor clMaroon{0x000080};
inline constexpr TColor clGreen{0x008000};
inline constexpr TColor clOlive{0x008080};
inline constexpr TColor clNavy{0x800000};
inline constexpr TColor clPurple{0x800080};
inline constexpr TColor clTeal{0x808000};
inline constexpr TColor clBlue{0xFF0000};
inline constexpr TColor clYellow{0x00FFFF};
inline constexpr TColor clAqua{0xFFFF00};
inline constexpr TColor clWhite{0xFFFFFF};
inline constexpr TColor clWindow{0xFF000005};
inline constexpr TColor clBtnFace{0xFF00000F};

// The plain RGB value of a colour; system colours are taken from the application palette.
TColor ColorToRGB(TColor color);
// The colour to paint with.
QColor ToQColor(TColor color);
// The colour of a painted pixel, as a plain RGB TColor.
TColor FromQColor(const QColor& color);

// Per channel: min(channel + amount, 255) and max(channel - amount, 0) of the RGB value.
TColor Lighten(TColor color, int amount);
TColor Darken(TColor color, int amount);

// Legibility of text on a face, as WCAG 2 measures it: the relative luminance of a colour
// (0 for black to 1 for white) and the contrast ratio of two colours (1 to 21).
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);
// The least contrast a caption keeps against its face.
inline constexpr double kMinCaptionContrast = 4.5;
// The colour a caption is drawn in on a face of the given colour: the palette's own text
// colour ('preferred') wherever it stands out enough, otherwise black or white, whichever
// stands out more (one of them always reaches 4.5:1). A dark theme's white text on the
// cyan or yellow of a lit control becomes black; its plain faces keep white.
QColor CaptionColorFor(TColor face, const QColor& preferred);
