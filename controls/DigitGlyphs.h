#pragma once
// The characters of a time of day, "0" to "9" and ":", each drawn once into a pixmap for one
// font, colour and device pixel ratio. A caption made of them is composed from those pixmaps:
// large text is otherwise shaped and filled from its outlines at every repaint, because Qt
// keeps rendered glyphs only up to 64 device pixels.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>
#include <array>
#include <vector>

class QPainter;
class QPaintDevice;

class TDigitGlyphs {
public:
    // True for a non-empty text of those characters only.
    static bool Covers(const QString& text);

    // Makes the pixmaps for this font and colour as drawn on 'device' (its resolution and
    // device pixel ratio), unless they are made already.
    void Prepare(const QFont& font, const QColor& colour, const QPaintDevice& device);
    bool PreparedFor(const QFont& font, const QColor& colour, const QPaintDevice& device) const;
    // Drops the pixmaps.
    void Clear();

    // Whether 'text' is no wider than 'area', so that no wrapping could break its line.
    bool Fits(const QString& text, const QRect& area) const;
    // Where each character's pixmap goes, in the text's order, for text aligned in 'area'
    // by the alignment in 'flags'. The text must be covered and the pixmaps prepared.
    std::vector<QRect> Places(const QString& text, const QRect& area, int flags) const;
    // Draws the characters whose places meet 'exposed', clipped to 'area' as ordinary text
    // drawing clips a text larger than its rectangle.
    void Draw(QPainter& painter, const QString& text, const QRect& area, int flags,
              const QRect& exposed) const;
    // What must be repainted when 'before' becomes 'after' in the same area: the places of
    // the characters that differ, or that moved, before and after.
    QRegion Changed(const QString& before, const QString& after, const QRect& area,
                    int flags) const;

private:
    struct Glyph {
        QPixmap pixmap;
        // From the pen position on the baseline to the pixmap's top left, in device pixels.
        QPoint offset;
        qreal advance = 0;
    };
    struct Key {
        QFont font;
        QColor colour;
        qreal ratio = 0;
        int dpiX = 0;
        int dpiY = 0;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const QFont& font, const QColor& colour, const QPaintDevice& device);
    static int IndexOf(QChar c);
    const Glyph& GlyphOf(QChar c) const { return glyphs_[size_t(IndexOf(c))]; }
    // The same places in device pixels.
    std::vector<QRect> DevicePlaces(const QString& text, const QRect& area, int flags) const;
    QRect ToLogical(const QRect& device) const;

    Key key_;
    qreal ascent_ = 0;
    qreal height_ = 0;
    std::array<Glyph, 11> glyphs_;
};
