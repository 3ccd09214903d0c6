#include "platform/shell/Announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class TAnnouncementAccessible : public QAccessibleWidget {
public:
    explicit TAnnouncementAccessible(TAnnouncement* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const TAnnouncement*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* AnnouncementAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(TAnnouncement::staticMetaObject.className())) return nullptr;
    return new TAnnouncementAccessible(static_cast<TAnnouncement*>(object));
}

}  // namespace

TAnnouncement::TAnnouncement(QWidget* owner) : QWidget(owner) {
    static const bool accessible = (QAccessible::installFactory(&AnnouncementAccessible), true);
    (void)accessible;
    setObjectName(QStringLiteral("Announcement"));
    // Takes no room, no clicks and no focus: it is there for screen readers only.
    setGeometry(0, 0, 0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void TAnnouncement::Announce(const QString& text) {
    // Hidden first, so that showing it is news to a screen reader even when it was showing.
    hide();
    text_ = text;
    show();
}

void TAnnouncement::Withdraw() { hide(); }
