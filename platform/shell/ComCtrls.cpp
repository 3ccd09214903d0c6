#include "platform/shell/ComCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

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

void TStatusPanel::SetText(const QString& text) {
    if (text == text_) return;
    // Hidden (the window in the tray), nothing is repainted: nothing to measure.
    const QRect changed = isVisible() ? ChangedPart(text_, text) : rect();
    text_ = text;
    update(changed);
    emit TextChanged();
    if (QAccessible::isActive() && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QRect TStatusPanel::TextArea() const { return rect().adjusted(2, 0, -2, 0); }

// A clock's second changes its last digits: where the two texts start at the same place and
// share their beginning, only what follows it is drawn differently. A glyph's ink may reach
// past its advance, and the last shared one may join the next: a margin of half a line's
// height on both sides takes them in.
QRect TStatusPanel::ChangedPart(const QString& before, const QString& after) const {
    qsizetype shared = 0;
    while (shared < before.size() && shared < after.size() && before[shared] == after[shared])
        ++shared;
    const QFontMetricsF metrics(font());
    const qreal width = metrics.horizontalAdvance(before);
    // Centred or to the right, a text of another width moves as a whole.
    const bool samePlace =
        (alignment_ & Qt::AlignLeft) || width == metrics.horizontalAdvance(after);
    if (shared == 0 || !samePlace || layoutDirection() != Qt::LeftToRight) return rect();
    const QRect area = TextArea();
    qreal x = area.left();
    if (alignment_ & Qt::AlignHCenter) x += (area.width() - width) / 2;
    if (alignment_ & Qt::AlignRight) x += area.width() - width;
    const qreal margin = metrics.height() / 2;
    const qreal left = x + metrics.horizontalAdvance(before.left(shared)) - margin;
    const qreal right = x + std::max(width, metrics.horizontalAdvance(after)) + margin;
    return QRectF(QPointF(left, 0), QPointF(right, height())).toAlignedRect() & rect();
}

QSize TStatusPanel::sizeHint() const { return {width(), fontMetrics().height() + 2}; }

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, TextArea(), int(alignment_), palette(), isEnabled(), text_,
                          QPalette::WindowText);
}
