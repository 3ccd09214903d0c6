/*
 * Draws the digits and the colon once per font and device as alpha masks, tints those masks into
 * pixmaps for each colour, and composes text by copying the pixmaps. Prepare has to run first,
 * because it fills the metrics, masks and pictures that the layout and drawing methods read, and
 * renews them when the font, pixel ratio or resolution changes. LayoutOf turns text, area and
 * alignment into device-pixel rectangles, held in a small least-recently-used cache that Draw,
 * Places and Changed share. Positions stay in device pixels until a result or a paint call needs
 * logical ones.
 */
#include "controls/DigitGlyphs.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The order has to match IndexOf, with ':' at 10: glyphs are drawn by position here and looked up
// by that number.
const QString kCharacters = QStringLiteral("0123456789:");
// Colours kept at once: the text on a blinking face's two colours, and a flash's.
constexpr size_t kColours = 3;

// The smallest rectangle holding every pixel that is not fully transparent.
QRect InkBounds(const QImage& image) {
    // The bounds start inside out, so the first inked pixel sets all four; right stays -1 if there
    // is none. Reading one byte per pixel relies on the Alpha8 format.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

bool TDigitGlyphs::Covers(const QString& text) {
    // all_of is true for an empty range, so empty text needs its own answer.
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return IndexOf(c) >= 0; });
}

TDigitGlyphs::Key TDigitGlyphs::KeyOf(const QFont& font, const QPaintDevice& device) {
    return {font, device.devicePixelRatioF(), device.logicalDpiX(), device.logicalDpiY()};
}

bool TDigitGlyphs::PreparedFor(const QFont& font, const QPaintDevice& device) const {
    // A ratio of 0 marks a key that was never set, so nothing counts as prepared before the first
    // Prepare.
    return key_.ratio > 0 && key_ == KeyOf(font, device);
}

void TDigitGlyphs::Prepare(const QFont& font, const QColor& colour, const QPaintDevice& device) {
    if (!PreparedFor(font, device)) {
        // Stored before DrawGlyphs, which takes the ratio and resolution from key_.
        key_ = KeyOf(font, device);
        coloured_.clear();
        // Kept layouts depend on the old metrics and ratio. Zeroing the stamp retires them, while
        // their vectors keep their storage.
        for (Laid& laid : laid_) laid.used = 0;
        DrawGlyphs(font);
    }
    const auto found = std::find_if(coloured_.begin(), coloured_.end(),
                                    [&](const Coloured& c) { return c.colour == colour; });
    if (found != coloured_.end()) {
        // Moves the found colour to the front and keeps the order of the others: A, B, C with C
        // asked for becomes C, A, B.
        std::rotate(coloured_.begin(), found, found + 1);
        return;
    }
    // Colouring a mask is a copy; filling the outlines again would not be.
    Coloured made{colour, {}};
    for (size_t i = 0; i < glyphs_.size(); ++i) {
        const QImage& mask = glyphs_[i].mask;
        if (mask.isNull()) continue;
        QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        QPainter painter(&image);
        // DestinationIn keeps the solid fill only in proportion to the mask's alpha, which leaves
        // the glyph's antialiased shape in the wanted colour.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
        painter.end();
        made.pixmaps[i] = QPixmap::fromImage(image);
        made.pixmaps[i].setDevicePixelRatio(key_.ratio);
    }
    coloured_.insert(coloured_.begin(), std::move(made));
    // The newest went in at the front, so the last one is the colour unused for longest.
    if (coloured_.size() > kColours) coloured_.pop_back();
}

void TDigitGlyphs::DrawGlyphs(const QFont& font) {
    ++drawings_;
    const qreal ratio = key_.ratio;
    // A one-pixel image that only lends its resolution to the font metrics. Qt wants dots per
    // metre: 96 dpi / 0.0254 is 3779.5, set as 3780.
    QImage probe(1, 1, QImage::Format_Alpha8);
    probe.setDotsPerMeterX(int(std::lround(key_.dpiX / 0.0254)));
    probe.setDotsPerMeterY(int(std::lround(key_.dpiY / 0.0254)));
    const QFontMetricsF metrics(font, &probe);
    ascent_ = metrics.ascent();
    height_ = metrics.height();
    // Room on every side for what a glyph draws beyond its advance and its line.
    const int margin = int(std::ceil(height_ * ratio));
    const QPoint pen(margin, margin + int(std::lround(ascent_ * ratio)));
    for (int i = 0; i < int(glyphs_.size()); ++i) {
        const QChar c = kCharacters[i];
        Glyph& glyph = glyphs_[size_t(i)];
        glyph.advance = metrics.horizontalAdvance(c);
        QImage image(QSize(2 * margin + int(std::ceil(glyph.advance * ratio)),
                           2 * margin + int(std::ceil(height_ * ratio))),
                     QImage::Format_Alpha8);
        // The device's resolution, so that a font sized in points comes out as on the device.
        image.setDotsPerMeterX(probe.dotsPerMeterX());
        image.setDotsPerMeterY(probe.dotsPerMeterY());
        image.fill(0);
        {
            // The inner block ends the painter before the image's pixels are read below.
            QPainter painter(&image);
            painter.scale(ratio, ratio);
            painter.setFont(font);
            painter.setPen(Qt::black);
            // The painter is scaled by the ratio, so dividing the pen by it puts the origin back
            // on a whole device pixel.
            painter.drawText(QPointF(pen) / ratio, QString(c));
        }
        const QRect ink = InkBounds(image);
        glyph.offset = ink.topLeft() - pen;
        // A glyph without ink gets a null mask of empty size, which drawing and the overlap test
        // skip; its advance still counts.
        glyph.mask = ink.isEmpty() ? QImage() : image.copy(ink);
        sizes_[size_t(i)] = glyph.mask.size();
    }
}

qreal TDigitGlyphs::Width(const QString& text) const {
    qreal width = 0;
    for (QChar c : text) width += GlyphOf(c).advance;
    return width;
}

bool TDigitGlyphs::Fits(const QString& text, const QRect& area) const {
    // Covers has to come first: Width indexes the glyphs by IndexOf, which is -1 for other
    // characters.
    return Covers(text) && Width(text) <= area.width();
}

void TDigitGlyphs::DevicePlaces(const QString& text, const QRect& area, int flags,
                                std::vector<QRect>& places) const {
    const qreal width = Width(text);
    qreal x = area.x(), y = area.y();
    if (flags & Qt::AlignRight)
        x += area.width() - width;
    else if (flags & Qt::AlignHCenter)
        x += (area.width() - width) / 2;
    if (flags & Qt::AlignBottom)
        y += area.height() - height_;
    else if (flags & Qt::AlignVCenter)
        y += (area.height() - height_) / 2;
    // Pens and pictures sit on whole device pixels, so that every picture is copied unscaled.
    const int baseline = int(std::lround((y + ascent_) * key_.ratio));
    places.clear();
    for (QChar c : text) {
        const Glyph& glyph = GlyphOf(c);
        // Only the pen is rounded, while x keeps its fraction, so rounding errors don't add up. At
        // ratio 1 with advances of 10.4 from 0, the pens fall on 0, 10, 21 and 31.
        const QPoint pen(int(std::lround(x * key_.ratio)), baseline);
        places.emplace_back(pen + glyph.offset, glyph.mask.size());
        x += glyph.advance;
    }
}

QRect TDigitGlyphs::ToLogical(const QRect& device) const {
    // Rounds outward so that partly covered logical pixels are included: at ratio 2, a left of 4
    // and width of 5 span 2 to 4.5, giving a left of 2 and width of 3.
    return QRectF(QPointF(device.topLeft()) / key_.ratio, QSizeF(device.size()) / key_.ratio)
        .toAlignedRect();
}

const TDigitGlyphs::Layout& TDigitGlyphs::LayoutOf(const QString& text, const QRect& area,
                                                   int flags) const {
    Laid* oldest = &laid_.front();
    for (Laid& laid : laid_) {
        // The stamp is tested because a retired slot still holds its old text and area, and would
        // otherwise match with outdated places.
        if (laid.used && laid.flags == flags && laid.area == area && laid.text == text) {
            laid.used = ++uses_;
            return laid.layout;
        }
        // Unused slots have stamp 0, so they are taken before any live layout is replaced.
        if (laid.used < oldest->used) oldest = &laid;
    }
    Laid& made = *oldest;
    made.text = text;
    made.area = area;
    made.flags = flags;
    made.used = ++uses_;
    DevicePlaces(text, area, flags, made.layout.places);
    // Inside the area's device pixels: the caption is clipped to the area.
    const QRectF inside(QPointF(area.topLeft()) * key_.ratio, QSizeF(area.size()) * key_.ratio);
    const std::vector<QRect>& places = made.layout.places;
    bool separate = true;
    for (size_t i = 0; i < places.size() && separate; ++i) {
        const QRect& a = places[i];
        if (a.isEmpty()) continue;
        // QRect's right and bottom are inclusive, hence the + 1: an area 100 wide from 0 at ratio
        // 1.25 ends at 125, and a picture whose last column is 124 still fits.
        if (a.left() < inside.left() || a.top() < inside.top() || a.right() + 1 > inside.right() ||
            a.bottom() + 1 > inside.bottom())
            separate = false;
        for (size_t j = i + 1; j < places.size() && separate; ++j) {
            const QRect& b = places[j];
            if (!b.isEmpty() && a.left() <= b.right() && b.left() <= a.right() &&
                a.top() <= b.bottom() && b.top() <= a.bottom())
                separate = false;
        }
    }
    made.layout.separate = separate;
    return made.layout;
}

QPixmap TDigitGlyphs::PictureOf(int index, const QColor& colour) const {
    const auto set = std::find_if(coloured_.begin(), coloured_.end(),
                                  [&](const Coloured& s) { return s.colour == colour; });
    // An unprepared colour or an index out of range gives a null pixmap; nothing is made here.
    if (set == coloured_.end() || index < 0 || size_t(index) >= set->pixmaps.size()) return {};
    return set->pixmaps[size_t(index)];
}

std::vector<QRect> TDigitGlyphs::Places(const QString& text, const QRect& area, int flags) const {
    // A copy, since the cached places have to stay in device pixels.
    std::vector<QRect> places = LayoutOf(text, area, flags).places;
    for (QRect& r : places) r = ToLogical(r);
    return places;
}

void TDigitGlyphs::Draw(QPainter& painter, const QColor& colour, const QString& text,
                        const QRect& area, int flags, const QRect& exposed) const {
    const auto set = std::find_if(coloured_.begin(), coloured_.end(),
                                  [&](const Coloured& c) { return c.colour == colour; });
    // Draws nothing for a colour that is not among those kept, so Prepare has to have been called
    // with it.
    if (set == coloured_.end()) return;
    const std::vector<QRect>& places = LayoutOf(text, area, flags).places;
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    for (size_t i = 0; i < places.size(); ++i) {
        const QPixmap& pixmap = set->pixmaps[size_t(IndexOf(text[qsizetype(i)]))];
        if (pixmap.isNull() || !ToLogical(places[i]).intersects(exposed)) continue;
        // The pixmap carries the same ratio, so this logical position lands on the whole device
        // pixel chosen by the layout.
        painter.drawPixmap(QPointF(places[i].topLeft()) / key_.ratio, pixmap);
    }
    painter.restore();
}

QRect TDigitGlyphs::Changed(const QString& before, const QString& after, const QRect& area,
                            int flags) const {
    // Both layouts are kept: a second's change compares the device places held already, and
    // only the few that differ are made logical.
    const std::vector<QRect>& old = LayoutOf(before, area, flags).places;
    // This can't reuse the slot behind 'old', which the call above has just stamped as the newest.
    const std::vector<QRect>& now = LayoutOf(after, area, flags).places;
    QRect changed;
    for (size_t i = 0; i < std::max(old.size(), now.size()); ++i) {
        // Places are compared as well as characters, since a different width can shift unchanged
        // characters in centred or right-aligned text. Positions past the end of the shorter text
        // count as changed. From "12:09" to "12:10" in equally wide digits, only the last two
        // differ.
        const bool same = i < old.size() && i < now.size() &&
                          before[qsizetype(i)] == after[qsizetype(i)] && old[i] == now[i];
        if (same) continue;
        if (i < old.size() && !old[i].isEmpty()) changed |= ToLogical(old[i]);
        if (i < now.size() && !now[i].isEmpty()) changed |= ToLogical(now[i]);
    }
    // Drawing is clipped to the area, so nothing outside it needs repainting; equal texts give an
    // empty rectangle.
    return changed & area;
}
