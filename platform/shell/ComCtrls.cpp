#include "platform/shell/ComCtrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
    text_ = text;
    update();
    emit TextChanged();
    if (QAccessible::isActive() && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QSize TStatusPanel::sizeHint() const { return {width(), fontMetrics().height() + 2}; }

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, rect().adjusted(2, 0, -2, 0), int(alignment_), palette(),
                          isEnabled(), text_, QPalette::WindowText);
}
