#include "platform/shell/ComCtrls.h"

#include <QPainter>
#include <QStyle>

TStatusPanel::TStatusPanel(const QString& text, int width, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), text_(text), alignment_(alignment | Qt::AlignVCenter) {
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TStatusPanel::SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
    emit TextChanged();
}

QSize TStatusPanel::sizeHint() const { return {width(), fontMetrics().height() + 2}; }

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, rect().adjusted(2, 0, -2, 0), int(alignment_), palette(),
                          isEnabled(), text_, QPalette::WindowText);
}
