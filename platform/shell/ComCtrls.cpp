#include "platform/shell/ComCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLine>
#include <algorithm>
#include <cmath>

namespace {

// A screen reader reads a panel as a text: its accessible name if it has one, else its text.
// The text changes every second; so does the name, and each change is reported.
class TStatusPanelAccessible : public QAccessibleWidget {
public:
    explicit TStatusPanelAccessible(TStatusPanel* panel)
        : QAccessibleWidget(panel, QAccessible::StaticText) {}

    // A panel that never shows anything is only room.
    QAccessible::Role role() const override {
        const auto* panel = static_cast<const TStatusPanel*>(widget());
        const bool empty = panel->Text().isEmpty() && panel->accessibleName().isEmpty();
        return empty ? QAccessible::Whitespace : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override {
        const auto* panel = static_cast<const TStatusPanel*>(widget());
        if (t == QAccessible::Value) return panel->Text();
        if (t == QAccessible::Name && panel->accessibleName().isEmpty()) return panel->Text();
        return QAccessibleWidget::text(t);
    }
};

// Text that Qt's text drawing in a rectangle takes as it is: one line, no access-key marks,
// tabs or variants. Other text is left to the style.
bool PlainLine(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar(0x9c) ||
               c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

QAccessibleInterface* StatusPanelAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(TStatusPanel::staticMetaObject.className())) return nullptr;
    return new TStatusPanelAccessible(static_cast<TStatusPanel*>(object));
}

}  // namespace

TStatusPanel::TStatusPanel(const QString& text, int width, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), text_(text), alignment_(alignment | Qt::AlignVCenter) {
    static const bool accessible = (QAccessible::installFactory(&StatusPanelAccessible), true);
    (void)accessible;
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

TStatusPanel::~TStatusPanel() = default;

void TStatusPanel::SetText(const QString& text) {
    if (text == text_) return;
    QRect changed = rect();
    // Hidden (the window in the tray), nothing is repainted: nothing to shape or measure.
    if (!isVisible()) {
        shaped_.reset();
    } else {
        std::unique_ptr<Shaped> after = Shape(text);
        if (shaped_ && ShapeFits(*shaped_, text_)) changed = ChangedPart(*shaped_, *after);
        shaped_ = std::move(after);
    }
    text_ = text;
    update(changed);
    emit TextChanged();
    if (QAccessible::isActive() && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Laid out as Qt lays out text drawn in a rectangle without wrapping: one line as wide as it
// needs, its height the line's ascent plus descent.
std::unique_ptr<TStatusPanel::Shaped> TStatusPanel::Shape(const QString& text) const {
    auto shaped = std::make_unique<Shaped>();
    shaped->text = text;
    shaped->font = font();
    shaped->dpiX = logicalDpiX();
    shaped->dpiY = logicalDpiY();
    shaped->direction = layoutDirection();
    QTextLayout& layout = shaped->layout;
    layout.setText(text);
    layout.setFont(QFont(font(), this));
    QTextOption option;
    option.setTextDirection(shaped->direction);
    option.setAlignment(Qt::AlignLeft);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        shaped->advance = line.horizontalAdvance();
        shaped->height = line.ascent() + line.descent();
    }
    layout.endLayout();
    return shaped;
}

bool TStatusPanel::ShapeFits(const Shaped& shaped, const QString& text) const {
    return shaped.text == text && shaped.font == font() && shaped.dpiX == logicalDpiX() &&
           shaped.dpiY == logicalDpiY() && shaped.direction == layoutDirection();
}

QRect TStatusPanel::TextArea() const { return rect().adjusted(2, 0, -2, 0); }

QPointF TStatusPanel::LineOrigin(const Shaped& shaped) const {
    const QRect area = TextArea();
    qreal x = area.x(), y = area.y();
    if (alignment_ & Qt::AlignRight)
        x += area.width() - shaped.advance;
    else if (alignment_ & Qt::AlignHCenter)
        x += (area.width() - shaped.advance) / 2;
    if (alignment_ & Qt::AlignBottom)
        y += area.height() - shaped.height;
    else if (alignment_ & Qt::AlignVCenter)
        y += (area.height() - shaped.height) / 2;
    return {x, y};
}

// A clock's second changes its last digits: where the two texts start at the same place and
// share their beginning, only what follows it is drawn differently. A glyph's ink may reach
// past its advance, and the last shared one may join the next: a margin of half a line's
// height on both sides takes them in.
QRect TStatusPanel::ChangedPart(const Shaped& before, const Shaped& after) const {
    const QString& old = before.text;
    const QString& now = after.text;
    qsizetype shared = 0;
    while (shared < old.size() && shared < now.size() && old[shared] == now[shared]) ++shared;
    // Centred or to the right, a text of another width moves as a whole.
    const bool samePlace = (alignment_ & Qt::AlignLeft) || before.advance == after.advance;
    if (shared == 0 || !samePlace || layoutDirection() != Qt::LeftToRight ||
        before.layout.lineCount() == 0)
        return rect();
    const qreal x = LineOrigin(before).x();
    const qreal margin = std::max(before.height, after.height) / 2;
    const qreal left = x + before.layout.lineAt(0).cursorToX(int(shared)) - margin;
    const qreal right = x + std::max(before.advance, after.advance) + margin;
    return QRectF(QPointF(left, 0), QPointF(right, height())).toAlignedRect() & rect();
}

QSize TStatusPanel::sizeHint() const { return {width(), fontMetrics().height() + 2}; }

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled() || !PlainLine(text_)) {
        style()->drawItemText(&painter, TextArea(), int(alignment_), palette(), isEnabled(), text_,
                              QPalette::WindowText);
        return;
    }
    if (text_.isEmpty()) return;
    if (!shaped_ || !ShapeFits(*shaped_, text_)) shaped_ = Shape(text_);
    if (shaped_->layout.lineCount() == 0) return;
    // As the style draws an item's text: in the role's brush, clipped to the area only where
    // the text would go past it.
    painter.setPen(QPen(palette().brush(QPalette::WindowText), painter.pen().widthF()));
    const QTextLine line = shaped_->layout.lineAt(0);
    const QPointF origin = LineOrigin(*shaped_);
    // The bounds are placed by the ink's width, the pen by the advance.
    const QRect area = TextArea();
    const qreal inkWidth = line.naturalTextWidth();
    qreal left = area.x();
    if (alignment_ & Qt::AlignRight)
        left += area.width() - inkWidth;
    else if (alignment_ & Qt::AlignHCenter)
        left += (area.width() - inkWidth) / 2;
    if (!QRectF(area).contains(QRectF(left, origin.y(), inkWidth, shaped_->height)))
        painter.setClipRect(area, Qt::IntersectClip);
    line.draw(&painter, origin);
}
