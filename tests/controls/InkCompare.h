#pragma once
// Whether a drawn caption reads as the same text filled from its outlines (QPainterPath): a
// path that shares neither the lamp's glyph pictures nor Qt's glyph cache, so that a blank,
// misplaced or stale caption fails.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <vector>

inline QFont DisplayFont(int pixels) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(pixels);
    return font;
}

// 'caption' aligned in 'size' as text is aligned in its rectangle: the line's advance and its
// ascent plus descent centred or pushed to an edge.
inline QImage Reference(QSize size, const QFont& font, Qt::Alignment alignment,
                        const QString& caption, const QColor& background, const QColor& ink) {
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
inline std::vector<bool> InkMask(const QImage& image, const QColor& background, const QColor& ink) {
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

inline Comparison Compare(const QImage& drawn, const QImage& reference, const QColor& background,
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

inline void ExpectReadsAs(const QImage& drawn, const QImage& reference, const QColor& background,
                          const QColor& ink, const QString& what) {
    const Comparison c = Compare(drawn, reference, background, ink);
    ASSERT_GT(c.referenceInk, 200) << what.toStdString();
    EXPECT_LT(c.unexplained, c.referenceInk / 50)
        << what.toStdString() << ": " << c.unexplained << " of " << c.referenceInk;
}
