#pragma once
// A control's face kept on the X server, for a control whose whole face changes often
// between a few looks (a lamp blinking between two colours). Each look is a server-side
// picture; showing it again is a copy the server makes, and a look whose content changed is
// sent only where it changed. Through the backing store every such repaint would send the
// whole face through the X socket. The pictures are drawn by the control's own painting
// code, so they hold exactly what it would have put into the backing store.

#include <QImage>
#include <QMetaObject>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;
struct xcb_connection_t;

class TServerFace {
public:
    // Null unless 'widget' has a native window on an X display whose pixels are 24-bit true
    // colour with 32 bits per pixel, as the pictures are sent.
    static std::unique_ptr<TServerFace> For(QWidget* widget);
    ~TServerFace();
    TServerFace(const TServerFace&) = delete;
    TServerFace& operator=(const TServerFace&) = delete;

    // Paints part of a look: the painter's device is the look's picture (at the widget's
    // device pixel ratio), clipped to the part; 'exposed' is the part in logical pixels.
    using Painter = std::function<void(QPainter& painter, const QRect& exposed)>;

    // Shows 'exposed' (logical pixels) of the look 'look' (say, the face's colour) showing
    // 'text'. A look's picture is drawn again where 'changed' says, given the text it holds,
    // when that differs from 'text'; wholly when 'changed' gives nothing, the look is new or
    // the widget's size or pixel ratio has changed.
    void Show(uint64_t look, const QString& text, const QRegion& exposed,
              const std::function<std::optional<QRegion>(const QString& before)>& changed,
              const Painter& paint);
    // Forgets every look, when what they were drawn with has changed.
    void Forget();
    // Sends what has been asked of the server and not yet sent.
    void Flush();

private:
    struct Look {
        uint64_t look = 0;
        QString text;
        uint32_t pixmap = 0;
    };
    TServerFace(QWidget* widget, xcb_connection_t* connection, uint32_t window, uint8_t depth);
    QRect DeviceRect(const QRectF& logical) const;
    // Draws 'device' (device pixels) of the look through 'paint' and sends it to 'pixmap'.
    void Send(uint32_t pixmap, const QRect& device, const Painter& paint);
    void Drop(Look& look);
    // The requests wait until the event loop is about to sleep, so that what one pass of the
    // loop draws goes out in one write: with the window's own repaint, when that comes later
    // in the pass.
    void FlushBeforeSleep();

    QWidget* widget_;
    xcb_connection_t* connection_;
    uint32_t window_;
    uint8_t depth_;
    uint32_t gc_ = 0;
    QSize deviceSize_;
    qreal ratio_ = 1;
    // Most recently shown first.
    std::vector<Look> looks_;
    // Where a part of a look is drawn before it is sent, and its rows as they are sent.
    QImage scratch_;
    std::vector<uint8_t> rows_;
    QMetaObject::Connection beforeSleep_;
    bool unsent_ = false;
};
