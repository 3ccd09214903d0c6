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
