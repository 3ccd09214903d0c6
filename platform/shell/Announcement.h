#pragma once
// News for screen readers: a notification that belongs to a control and appears, drawing
// nothing, each time it is given news. Screen readers speak a notification as it appears,
// wherever the focus is; a change of a control's own name or description they speak only while
// that control has the focus.

#include <QString>
#include <QWidget>

class TAnnouncement : public QWidget {
    Q_OBJECT

public:
    // A child of 'owner', hidden until the first news.
    explicit TAnnouncement(QWidget* owner);

    const QString& Text() const { return text_; }
    // The notification appears anew with 'text', also when it is the same news as before.
    void Announce(const QString& text);
    // The notification goes away.
    void Withdraw();

private:
    QString text_;
};
