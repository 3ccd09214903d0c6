#include "controls/ColorBtn.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <array>

namespace {

constexpr int kTextFlags =
    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs | Qt::TextShowMnemonic;

// On these faces the focus dots would vanish in a plain inverting draw; they get the
// face's inverse as the background of the draw instead.
constexpr std::array kDarkStandardColors = {clBlack, clMaroon, clGreen, clOlive,
                                            clNavy,  clPurple, clTeal,  clBlue};

}  // namespace

TColorBtn::TColorBtn(QWidget* parent) : QPushButton(parent), TComponentBase(this) {
    SetColor(clBtnFace);
    connect(this, &QAbstractButton::clicked, this, &TColorBtn::Click);
    if (qApp) connect(qApp, &QApplication::focusChanged, this, &TColorBtn::FocusChanged);
}

TColorBtn::~TColorBtn() { Destroying(); }

void TColorBtn::SetCaption(const QString& caption) {
    if (caption == text()) return;
    setText(caption);
    emit CaptionChanged();
}

void TColorBtn::SetBevelStyle(TColorBtnBevel style) {
    if (bevelStyle_ == style) return;
    bevelStyle_ = style;
    update();
}

void TColorBtn::SetBevelWidth(int width) {
    width = std::max(width, 1);
    if (bevelWidth_ == width) return;
    bevelWidth_ = width;
    update();
}

void TColorBtn::SetCaptionSeparator(QChar separator) {
    if (captionSeparator_ == separator) return;
    captionSeparator_ = separator;
    update();
}

void TColorBtn::SetColor(TColor color) { SetPlainColor(color); }

void TColorBtn::SetPlainColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void TColorBtn::SetIsActive(bool active) {
    if (isActive_ == active) return;
    isActive_ = active;
    repaint();
}

void TColorBtn::FocusChanged(QWidget*, QWidget* now) {
    // Only moves within this button's window count; leaving the application changes nothing.
    if (!now || now->window() != window()) return;
    SetIsActive(now == this || (isDefault() && !qobject_cast<QPushButton*>(now)));
}

void TColorBtn::Click() {
    if (onClick_) onClick_(this);
}

void TColorBtn::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

void TColorBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    unsigned state = 0;
    if (isDown()) state |= odsSelected;
    if (hasFocus()) state |= odsFocus;
    painter.save();
    DrawFace(painter, rect(), state);
    painter.restore();
}

void TColorBtn::FrameRect(QPainter& canvas, QRect r, TColor color) {
    if (r.isEmpty()) return;
    const QColor c = ToQColor(color);
    canvas.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    canvas.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    canvas.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    canvas.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

void TColorBtn::DrawBevelRing(QPainter& canvas, QRect r, TColor topLeft, TColor bottomRight) {
    if (r.isEmpty()) return;
    const QColor tl = ToQColor(topLeft);
    const QColor br = ToQColor(bottomRight);
    // Top row and left column stop one short: the top-right and bottom-left corners
    // belong to the bottom-right colour.
    canvas.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), tl);
    canvas.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), tl);
    canvas.fillRect(QRect(r.right(), r.top(), 1, r.height()), br);
    canvas.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), br);
}

void TColorBtn::DrawFocusRect(QPainter& canvas, QRect r, TColor background) {
    if (r.isEmpty()) return;
    // The outline, each pixel once: an inverting draw done twice would cancel.
    std::vector<QPoint> outline;
    for (int x = r.left(); x <= r.right(); ++x) {
        outline.emplace_back(x, r.top());
        if (r.bottom() != r.top()) outline.emplace_back(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        outline.emplace_back(r.left(), y);
        if (r.right() != r.left()) outline.emplace_back(r.right(), y);
    }
    // Every other pixel of a grey pattern is XOR-ed with the background colour; the
    // others with the black text colour, which leaves them as they are.
    const TColor bk = ColorToRGB(background);
    const bool canXor =
        canvas.paintEngine() && canvas.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    canvas.save();
    if (canXor) canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const QPoint& p : outline) {
        if ((p.x() + p.y()) % 2 != 0) continue;
        if (canXor) {
            canvas.fillRect(QRect(p, QSize(1, 1)), ToQColor(bk));
        } else {
            // Without raster operations: the pixel under the dot is the face colour.
            const TColor under = FromQColor(canvas.background().color());
            canvas.fillRect(QRect(p, QSize(1, 1)), ToQColor(TColor(under.Value() ^ bk.Value())));
        }
    }
    canvas.restore();
}

void TColorBtn::DrawFace(QPainter& canvas, QRect r, unsigned state) {
    const bool pressed = state & odsSelected;
    const bool focused = state & odsFocus;
    canvas.setFont(font());
    canvas.fillRect(r, ToQColor(color_));
    if (isActive_ || focused) {
        FrameRect(canvas, r, Darken(color_, 192));
        r.adjust(1, 1, -1, -1);
    }
    const bool lowered = bevelStyle_ == cbLowered || (bevelStyle_ == cbStd && pressed);
    const TColor light = Lighten(color_, 128);
    const TColor dark = Darken(color_, 128);
    for (int i = 0; i < bevelWidth_; ++i)
        DrawBevelRing(canvas, r.adjusted(i, i, -i, -i), lowered ? dark : light,
                      lowered ? light : dark);
    r.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
    if (isActive_ && focused) {
        const bool darkFace = std::find(kDarkStandardColors.begin(), kDarkStandardColors.end(),
                                        color_) != kDarkStandardColors.end();
        canvas.setBackground(ToQColor(color_));
        DrawFocusRect(canvas, r, darkFace ? TColor(~color_.Value() & 0xFFFFFF) : color_);
    }
    if (bevelStyle_ == cbStd && pressed) r.translate(1, 1);
    canvas.setBrush(ToQColor(color_));
    canvas.setBackground(ToQColor(color_));
    if (isEnabled()) {
        canvas.setBackgroundMode(Qt::OpaqueMode);
        canvas.setPen(CaptionColorFor(color_, palette().color(QPalette::ButtonText)));
        DrawCaption(canvas, r, 0);
    } else {
        // Engraved: a light copy one pixel down and right under the dark one.
        canvas.setBackgroundMode(Qt::TransparentMode);
        canvas.setPen(ToQColor(Lighten(color_, 128)));
        DrawCaption(canvas, r, 1);
        canvas.setPen(ToQColor(Darken(color_, 64)));
        DrawCaption(canvas, r, 0);
    }
}

QString TColorBtn::CaptionLines() const {
    QString lines = text();
    if (!captionSeparator_.isNull()) lines.replace(captionSeparator_, QStringLiteral("\r\n"));
    // Qt breaks lines at '\n' only.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QChar('\r'), QChar('\n'));
    return lines;
}

QRect TColorBtn::CaptionRect(QPainter& canvas, QRect r, const QString& lines) const {
    const QRect measure = r.adjusted(0, 0, -2, -2);
    const int textHeight = canvas.boundingRect(measure, kTextFlags, lines).height();
    // Truncated toward zero: with an odd free height the bottom margin is the larger.
    const int dy = (textHeight - r.height()) / 2;
    return r.adjusted(1, -dy, -1, dy);
}

void TColorBtn::DrawCaption(QPainter& canvas, QRect r, int d) {
    const QString lines = CaptionLines();
    const QRect target = CaptionRect(canvas, r, lines).translated(d, d);
    canvas.drawText(target, kTextFlags, lines);
}
