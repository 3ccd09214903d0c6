#pragma once
// Shared helpers of the indicator-control tests: driving the families' ticks by hand and
// reading drawn faces.

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <optional>

#include "controls/BlinkBtn.h"
#include "controls/Flicker.h"
#include "controls/Graphics.h"

inline void FlickerTicks(int n = 1) {
    for (int i = 0; i < n; ++i) TFlicker::Family().OnSharedTick();
}
inline void BlinkTicks(int n = 1) {
    for (int i = 0; i < n; ++i) TBlinkBtn::Family().OnSharedTick();
}

// A control with a colour the flicker engine can drive.
class ColorBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)

public:
    explicit ColorBox(QWidget* parent = nullptr, TColor color = TColor(0x123456))
        : QWidget(parent), color_(color) {}
    TColor Color() const { return color_; }
    void SetColor(TColor color) {
        color_ = color;
        ++writes;
    }
    int writes = 0;

private:
    TColor color_;
};

inline TColor PixelAt(const QImage& image, int x, int y) {
    return FromQColor(image.pixelColor(x, y));
}

// Bounding box of the pixels matching a predicate inside an area of the image.
inline std::optional<QRect> InkBox(const QImage& image, QRect area,
                                   const std::function<bool(TColor)>& ink) {
    std::optional<QRect> box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(PixelAt(image, x, y)))
                box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    return box;
}
