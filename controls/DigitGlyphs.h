#pragma once
// The characters of a time of day, "0" to "9" and ":", each drawn once for one font and
// device (its resolution and device pixel ratio) and kept as pictures in the few colours
// last asked for. A caption made of them is composed from those pictures: large text is
// otherwise shaped and filled from its outlines at every repaint, because Qt keeps rendered
// glyphs only up to 64 device pixels.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class QPainter;
class QPaintDevice;

class TDigitGlyphs {
public:
    // True for a non-empty text of those characters only.
    static bool Covers(const QString& text);

    // Draws the characters for this font and device, unless they are drawn already, and
    // makes their pictures in 'colour'.
    void Prepare(const QFont& font, const QColor& colour, const QPaintDevice& device);
    // Whether the characters are drawn for this font and device (in any colour).
    bool PreparedFor(const QFont& font, const QPaintDevice& device) const;

    // The operations below need the characters prepared and, but for Fits, a covered text.
    // Whether 'text' is no wider than 'area', so that no wrapping could break its line.
    bool Fits(const QString& text, const QRect& area) const;
    // Where each character's picture goes, in the text's order, for text aligned in 'area'
    // by the alignment in 'flags'.
    std::vector<QRect> Places(const QString& text, const QRect& area, int flags) const;
    // Draws the characters in 'colour' (prepared) whose places meet 'exposed', clipped to
    // 'area' as ordinary text drawing clips a text larger than its rectangle.
    void Draw(QPainter& painter, const QColor& colour, const QString& text, const QRect& area,
              int flags, const QRect& exposed) const;
    // What must be repainted when 'before' becomes 'after' in the same area: the rectangle
    // around the places of the characters that differ, or that moved, before and after.
    QRect Changed(const QString& before, const QString& after, const QRect& area, int flags) const;

    // Where each character's picture goes in device pixels, as Places, and whether each stays
    // within its own place: inside the area and clear of every other character's. Kept for
    // the last few texts, areas and flags, until the font or device changes: a layout given
    // stays valid while three others are asked for.
    struct Layout {
        std::vector<QRect> places;
        bool separate = false;
    };
    const Layout& LayoutOf(const QString& text, const QRect& area, int flags) const;
    // The picture of the character numbered 'index' (IndexOf) in 'colour' (prepared), at the
    // device's pixel ratio; null for a character without ink.
    QPixmap PictureOf(int index, const QColor& colour) const;
    // The size of each character's picture in device pixels, by its number (IndexOf).
    const std::array<QSize, 11>& PictureSizes() const { return sizes_; }
    // How many times the characters have been drawn: the sizes change only with it.
    uint64_t Drawings() const { return drawings_; }
    // A covered character's number among the characters, from 0 to 10; -1 for any other.
    static int IndexOf(QChar c) {
        const char16_t u = c.unicode();
        return u >= u'0' && u <= u'9' ? int(u - u'0') : u == u':' ? 10 : -1;
    }

private:
    struct Key {
        QFont font;
        qreal ratio = 0;
        int dpiX = 0;
        int dpiY = 0;
        bool operator==(const Key&) const = default;
    };
    struct Glyph {
        // Coverage of the glyph's ink, cropped to it, in device pixels.
        QImage mask;
        // From the pen position on the baseline to the mask's top left, in device pixels.
        QPoint offset;
        qreal advance = 0;
    };
    // The eleven pictures in one colour.
    struct Coloured {
        QColor colour;
        std::array<QPixmap, 11> pixmaps;
    };
    static Key KeyOf(const QFont& font, const QPaintDevice& device);
    void DrawGlyphs(const QFont& font);
    const Glyph& GlyphOf(QChar c) const { return glyphs_[size_t(IndexOf(c))]; }
    qreal Width(const QString& text) const;
    // The places in device pixels, in 'places'.
    void DevicePlaces(const QString& text, const QRect& area, int flags,
                      std::vector<QRect>& places) const;
    QRect ToLogical(const QRect& device) const;

    Key key_;
    qreal ascent_ = 0;
    qreal height_ = 0;
    std::array<Glyph, 11> glyphs_;
    std::array<QSize, 11> sizes_;
    uint64_t drawings_ = 0;
    // Most recently used first: a blinking face may want its caption in two colours.
    std::vector<Coloured> coloured_;
    struct Laid {
        QString text;
        QRect area;
        int flags = 0;
        // When it was last asked for; 0 for none.
        uint64_t used = 0;
        Layout layout;
    };
    // A caption before and after its change, for each of a blink's looks. In place, so that a
    // layout stays where it is while others are made, and its vector is used again.
    static constexpr size_t kLayouts = 4;
    mutable std::array<Laid, kLayouts> laid_;
    mutable uint64_t uses_ = 0;
};
