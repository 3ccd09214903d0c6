#include "platform/shell/ServerFace.h"

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Looks kept at once: a blinking face's two colours, and a flash's.
constexpr size_t kLooks = 3;

// The visual of 'visualId' if it is 24-bit true colour in the order QImage::Format_RGB32 keeps
// its pixels, sent as 32 bits per pixel in this machine's byte order.
bool WritableAsRgb32(xcb_connection_t* connection, xcb_visualid_t visualId, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (depth != 24) return false;
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
    bool format = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24)
            format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!format) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visualId)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
        }
    return false;
}

// The faces with something to show or send once the pass of the event loop ends, in the
// order they asked, and the dispatcher whose signals say so.
struct PassEnd {
    std::vector<TServerFace*> faces;
    QPointer<QAbstractEventDispatcher> dispatcher;
    // The connections to write to at the pass's end, kept from one pass to the next.
    std::vector<xcb_connection_t*> connections;
};

PassEnd& Waiting() {
    static PassEnd waiting;
    return waiting;
}

}  // namespace

std::unique_ptr<TServerFace> TServerFace::For(QWidget* widget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !widget->internalWinId()) return nullptr;
    xcb_connection_t* connection = x11->connection();
    const auto window = xcb_window_t(widget->internalWinId());
    // Both asked before either answer is waited for: one round trip to the server.
    const xcb_get_window_attributes_cookie_t asked = xcb_get_window_attributes(connection, window);
    const xcb_get_geometry_cookie_t measured = xcb_get_geometry(connection, window);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, asked, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, measured, nullptr);
    std::unique_ptr<TServerFace> face;
    if (attributes && geometry && WritableAsRgb32(connection, attributes->visual, geometry->depth))
        face.reset(new TServerFace(widget, connection, window, geometry->depth));
    free(attributes);
    free(geometry);
    return face;
}

bool TServerFace::Switch(QWidget* widget, std::unique_ptr<TServerFace>& face, bool use) {
    if (use == bool(face)) return false;
    if (use) {
        // A window of its own, so that what the server shows there is the widget's alone; its
        // parents and the widgets beside it stay as they are (Qt would otherwise give each of
        // them a window of its own too).
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
        widget->setAttribute(Qt::WA_NativeWindow);
        // Given a window after it was shown, the widget has it placed where it lies in its
        // parent widget: it belongs where it lies in the widget that holds the window's parent.
        QWidget* holder = widget->nativeParentWidget();
        if (QWindow* own = widget->windowHandle(); own && holder && widget->isVisible())
            own->setGeometry(QRect(widget->mapTo(holder, QPoint()), widget->size()));
        face = For(widget);
        if (!face) return false;
    } else {
        face.reset();
    }
    // Painted on the screen, Qt hands the paint events over without a backing store.
    widget->setAttribute(Qt::WA_PaintOnScreen, bool(face));
    widget->update();
    return bool(face);
}

void TServerFace::MakeAfterPaint(QWidget* widget, bool& pending, std::function<void()> make) {
    if (!std::exchange(pending, false)) return;
    QMetaObject::invokeMethod(
        widget,
        [widget, make = std::move(make)] {
            if (widget->isVisible()) make();
        },
        Qt::QueuedConnection);
}

TServerFace::TServerFace(QWidget* widget, xcb_connection_t* connection, uint32_t window,
                         uint8_t depth)
    : widget_(widget), connection_(connection), window_(window), depth_(depth) {
    gc_ = xcb_generate_id(connection_);
    // A copy from a picture is never partly unavailable: no exposure events to wake anyone.
    const uint32_t exposures = 0;
    xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
}

TServerFace::~TServerFace() {
    std::erase(Waiting().faces, this);
    // After the application has gone the connection has too, and the server has freed them.
    if (!QCoreApplication::instance()) return;
    Forget();
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
}

void TServerFace::Flush() {
    if (!unsent_) return;
    unsent_ = false;
    // Nothing is written when the window's repaint has sent it already.
    xcb_flush(connection_);
}

void TServerFace::FlushAtPassEnd() {
    unsent_ = true;
    if (!WaitForPassEnd()) Flush();
}

void TServerFace::ShowChangeAtPassEnd(const QRect& part) {
    pendingChange_ |= part;
    if (WaitForPassEnd()) return;
    ShowWaitingChange();
    Flush();
}

void TServerFace::ShownByPaint(const QRegion& region) {
    if (pendingChange_.isEmpty() || !region.intersects(pendingChange_)) return;
    pendingChange_ = (QRegion(pendingChange_) - region).boundingRect();
}

void TServerFace::ShowWaitingChange() {
    const QRect pending = std::exchange(pendingChange_, QRect());
    if (pending.isEmpty()) return;
    if (!showKept_ || !showKept_(pending)) widget_->update(pending);
}

bool TServerFace::WaitForPassEnd() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(widget_->thread());
    if (!dispatcher) return false;
    PassEnd& waiting = Waiting();
    if (waiting.dispatcher != dispatcher) {
        waiting.dispatcher = dispatcher;
        // A loop that waits says so before it sleeps, and says it is awake after each pass; one
        // that does not wait (processEvents() alone) says it is awake before each pass.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                         &TServerFace::PassEnded);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                         &TServerFace::PassEnded);
    }
    if (std::find(waiting.faces.begin(), waiting.faces.end(), this) == waiting.faces.end())
        waiting.faces.push_back(this);
    return true;
}

void TServerFace::PassEnded() {
    PassEnd& waiting = Waiting();
    std::vector<xcb_connection_t*>& connections = waiting.connections;
    connections.clear();
    while (!waiting.faces.empty()) {
        TServerFace* face = waiting.faces.front();
        waiting.faces.erase(waiting.faces.begin());
        if (!face->pendingChange_.isEmpty()) {
            // Its requests go out with the rest, after every show.
            waiting.faces.push_back(face);
            face->ShowWaitingChange();
            continue;
        }
        if (!face->unsent_) continue;
        face->unsent_ = false;
        if (std::find(connections.begin(), connections.end(), face->connection_) ==
            connections.end())
            connections.push_back(face->connection_);
    }
    // Nothing is written when the window's repaint has sent it already.
    for (xcb_connection_t* connection : connections) xcb_flush(connection);
}

void TServerFace::Drop(Look& look) {
    if (look.pixmap) xcb_free_pixmap(connection_, look.pixmap);
    look.pixmap = 0;
    if (look.pictures) xcb_free_pixmap(connection_, look.pictures);
    look.pictures = 0;
    look.placeOf.clear();
    look.hasCells = false;
    if (look.fill) xcb_free_gc(connection_, look.fill);
    look.fill = 0;
}

void TServerFace::Forget() {
    for (Look& look : looks_) Drop(look);
    looks_.clear();
}

QRect TServerFace::DeviceRect(const QRectF& logical) const {
    const QRectF device(logical.topLeft() * ratio_, logical.size() * ratio_);
    return device.toAlignedRect() & QRect(QPoint(), deviceSize_);
}

void TServerFace::Show(uint64_t look, const QString& text, const QRegion& exposed,
                       const std::function<std::optional<QRegion>(const QString&)>& changed,
                       const Painter& paint) {
    Show(look, text, exposed, changed, paint, CellSource{});
}

QSize TServerFace::DeviceSizeAt(qreal ratio) const {
    return {int(std::lround(widget_->width() * ratio)), int(std::lround(widget_->height() * ratio))};
}

bool TServerFace::CellsOf(const QString& text, const CellSource& source, Cells& cells) const {
    if (!source.layout || !source.layout(text, cells)) return false;
    if (cells.places.size() != cells.pictures.size()) return false;
    const int width = deviceSize_.width(), height = deviceSize_.height();
    for (size_t i = 0; i < cells.places.size(); ++i) {
        const QRect& place = cells.places[i];
        const int picture = cells.pictures[i];
        if (picture < 0 || size_t(picture) >= source.sizes.size() ||
            source.sizes[size_t(picture)] != place.size())
            return false;
        if (!place.isEmpty() && (place.left() < 0 || place.top() < 0 || place.right() >= width ||
                                 place.bottom() >= height))
            return false;
    }
    return true;
}

bool TServerFace::PicturesKept(const Look& look, const CellSource& source) {
    return look.pictures && look.sizesKey == source.sizesKey &&
           look.placeOf.size() == source.sizes.size();
}

void TServerFace::CopyToWindow(const QRegion& exposed) {
    for (const QRect& r : exposed) CopyPart(r);
    ++shown_;
    FlushAtPassEnd();
}

void TServerFace::CopyToWindow(const QRect& exposed) {
    CopyPart(exposed);
    ++shown_;
    FlushAtPassEnd();
}

void TServerFace::CopyPart(const QRect& logical) {
    const QRect device = DeviceRect(logical);
    if (device.isEmpty()) return;
    xcb_copy_area(connection_, looks_.front().pixmap, window_, gc_, int16_t(device.x()),
                  int16_t(device.y()), int16_t(device.x()), int16_t(device.y()),
                  uint16_t(device.width()), uint16_t(device.height()));
}

bool TServerFace::Holds(uint64_t look, const QString& text) const {
    return std::any_of(looks_.begin(), looks_.end(),
                       [&](const Look& l) { return l.look == look && l.text == text; });
}

bool TServerFace::ShowKept(uint64_t look, const QString& text, const QRect& exposed,
                           const CellSource& cells) {
    const qreal ratio = widget_->devicePixelRatioF();
    if (ratio != ratio_ || DeviceSizeAt(ratio) != deviceSize_ || deviceSize_.isEmpty() ||
        !window_ || uint32_t(widget_->internalWinId()) != window_)
        return false;
    const auto found =
        std::find_if(looks_.begin(), looks_.end(), [&](const Look& l) { return l.look == look; });
    if (found == looks_.end()) return false;
    if (found->text != text) {
        if (!found->hasCells || !PicturesKept(*found, cells)) return false;
        if (!CellsOf(text, cells, laid_) || !ShowCells(*found, laid_, cells)) return false;
        std::swap(found->cells, laid_);
        found->text = text;
    }
    std::rotate(looks_.begin(), found, found + 1);
    CopyToWindow(exposed);
    return true;
}

void TServerFace::Show(uint64_t look, const QString& text, const QRegion& exposed,
                       const std::function<std::optional<QRegion>(const QString&)>& changed,
                       const Painter& paint, const CellSource& cells) {
    const qreal ratio = widget_->devicePixelRatioF();
    const QSize deviceSize = DeviceSizeAt(ratio);
    if (ratio != ratio_ || deviceSize != deviceSize_) {
        Forget();
        ratio_ = ratio;
        deviceSize_ = deviceSize;
    }
    // The window may have been made again; pictures and the context outlive it.
    window_ = uint32_t(widget_->internalWinId());
    if (!window_ || deviceSize_.isEmpty()) return;

    QRegion stale;
    auto found =
        std::find_if(looks_.begin(), looks_.end(), [&](const Look& l) { return l.look == look; });
    if (found == looks_.end()) {
        Look made;
        made.look = look;
        made.text = text;
        made.pixmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, depth_, made.pixmap, window_, uint16_t(deviceSize_.width()),
                          uint16_t(deviceSize_.height()));
        looks_.insert(looks_.begin(), std::move(made));
        if (looks_.size() > kLooks) {
            Drop(looks_.back());
            looks_.pop_back();
        }
        stale = widget_->rect();
        Look& front = looks_.front();
        front.hasCells = CellsOf(text, cells, laid_);
        if (front.hasCells) {
            std::swap(front.cells, laid_);
            // Drawn with the look, the pictures are there for its first change.
            MakePictures(front, front.cells.background, cells);
        }
    } else {
        std::rotate(looks_.begin(), found, found + 1);
        Look& front = looks_.front();
        if (front.text != text) {
            const bool now = CellsOf(text, cells, laid_);
            if (!(front.hasCells && now && ShowCells(front, laid_, cells))) {
                const std::optional<QRegion> part = changed(front.text);
                stale = part ? *part : QRegion(widget_->rect());
            }
            // Painted where it changed, the look holds what the whole face painted would.
            front.hasCells = now;
            if (now) std::swap(front.cells, laid_);
        }
    }
    Look& shown = looks_.front();
    shown.text = text;
    for (const QRect& r : stale) {
        const QRect device = DeviceRect(r);
        if (!device.isEmpty()) Send(shown.pixmap, device, paint);
    }
    CopyToWindow(exposed);
}

bool TServerFace::ShowCells(Look& look, const Cells& now, const CellSource& source) {
    MakePictures(look, now.background, source);
    if (!look.pictures &&
        std::any_of(now.places.begin(), now.places.end(), [](const QRect& r) { return !r.isEmpty(); }))
        return false;
    const Cells& before = look.cells;
    const auto same = [&](size_t i) {
        return i < before.places.size() && i < now.places.size() &&
               before.pictures[i] == now.pictures[i] && before.places[i] == now.places[i];
    };
    // What the changed characters leave is background, unless a new one covers it. No place
    // overlaps another, so neither touches the characters that stay. A few rectangles each:
    // cut directly, without regions.
    std::vector<QRect>& left = left_;
    left.clear();
    for (size_t i = 0; i < before.places.size(); ++i)
        if (!same(i) && !before.places[i].isEmpty()) left.push_back(before.places[i]);
    for (size_t i = 0; i < now.places.size() && !left.empty(); ++i) {
        if (same(i) || now.places[i].isEmpty()) continue;
        const QRect& cover = now.places[i];
        for (size_t k = left.size(); k-- > 0;) {
            const QRect r = left[k];
            if (!r.intersects(cover)) continue;
            left.erase(left.begin() + qsizetype(k));
            // What lies above, below, left and right of the cover.
            const QRect pieces[] = {
                QRect(QPoint(r.left(), r.top()), QPoint(r.right(), cover.top() - 1)),
                QRect(QPoint(r.left(), cover.bottom() + 1), QPoint(r.right(), r.bottom())),
                QRect(QPoint(r.left(), std::max(r.top(), cover.top())),
                      QPoint(cover.left() - 1, std::min(r.bottom(), cover.bottom()))),
                QRect(QPoint(cover.right() + 1, std::max(r.top(), cover.top())),
                      QPoint(r.right(), std::min(r.bottom(), cover.bottom()))),
            };
            for (const QRect& piece : pieces)
                if (piece.isValid()) left.push_back(piece);
        }
    }
    if (!left.empty()) {
        // Each look fills with its own context: a blink then changes no context's colour.
        const uint32_t pixel = now.background.rgb() & 0xffffffu;
        if (!look.fill) {
            look.fill = xcb_generate_id(connection_);
            const uint32_t values[] = {pixel, 0};
            xcb_create_gc(connection_, look.fill, look.pixmap,
                          XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        } else if (look.fillPixel != pixel) {
            xcb_change_gc(connection_, look.fill, XCB_GC_FOREGROUND, &pixel);
        }
        look.fillPixel = pixel;
        std::vector<xcb_rectangle_t>& rects = fills_;
        rects.clear();
        for (const QRect& r : left)
            rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                             uint16_t(r.height())});
        xcb_poly_fill_rectangle(connection_, look.pixmap, look.fill, uint32_t(rects.size()),
                                rects.data());
    }
    for (size_t i = 0; i < now.places.size(); ++i) {
        if (same(i) || now.places[i].isEmpty()) continue;
        const QRect& place = now.places[i];
        const QPoint from = look.placeOf[size_t(now.pictures[i])].topLeft();
        xcb_copy_area(connection_, look.pictures, look.pixmap, gc_, int16_t(from.x()),
                      int16_t(from.y()), int16_t(place.x()), int16_t(place.y()),
                      uint16_t(place.width()), uint16_t(place.height()));
    }
    return true;
}

void TServerFace::MakePictures(Look& look, const QColor& background, const CellSource& source) {
    // Made again only for pictures of other sizes; without a way to draw them, not at all.
    if (PicturesKept(look, source)) return;
    if (look.pictures) xcb_free_pixmap(connection_, look.pictures);
    look.pictures = 0;
    look.placeOf.clear();
    if (!source.paint) return;
    look.sizesKey = source.sizesKey;
    QSize all(0, 0);
    for (const QSize& size : source.sizes) {
        look.placeOf.emplace_back(QPoint(all.width(), 0), size);
        all = QSize(all.width() + size.width(), std::max(all.height(), size.height()));
    }
    // Copies address the pictures with 16-bit coordinates.
    if (all.isEmpty() || all.width() > INT16_MAX || all.height() > INT16_MAX) return;
    look.pictures = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, depth_, look.pictures, window_, uint16_t(all.width()),
                      uint16_t(all.height()));
    // Drawn once for the look and let go once sent: a panel's strip of pictures is as large as
    // several faces, and keeping it would only hold memory.
    QImage strip(all, QImage::Format_RGB32);
    strip.fill(background);
    {
        QPainter painter(&strip);
        for (size_t i = 0; i < look.placeOf.size(); ++i) {
            const QRect& place = look.placeOf[i];
            if (place.isEmpty()) continue;
            painter.save();
            painter.translate(place.topLeft());
            painter.setClipRect(QRect(QPoint(), place.size()));
            source.paint(painter, int(i));
            painter.restore();
        }
    }
    ++painted_;
    Put(look.pictures, strip, strip.rect(), QPoint());
}

void TServerFace::Send(uint32_t pixmap, const QRect& device, const Painter& paint) {
    // The part is painted in its place on a picture of the whole face, kept with its paint
    // engine from one part to the next, and its rows are copied out to be sent.
    if (scratch_.size() != deviceSize_) {
        scratch_ = QImage(deviceSize_, QImage::Format_RGB32);
        scratch_.setDevicePixelRatio(ratio_);
    }
    const QRect exposed =
        QRectF(QPointF(device.topLeft()) / ratio_, QSizeF(device.size()) / ratio_).toAlignedRect();
    {
        QPainter painter(&scratch_);
        painter.setClipRect(exposed);
        paint(painter, exposed);
    }
    ++painted_;
    Put(pixmap, scratch_, device, device.topLeft());
}

void TServerFace::Put(uint32_t pixmap, const QImage& image, const QRect& part, QPoint at) {
    const size_t line = size_t(part.width()) * 4;
    // Whole rows go out as the picture holds them; a narrower part's rows are copied out.
    const uint8_t* data = image.constScanLine(part.y());
    if (part.x() != 0 || size_t(image.bytesPerLine()) != line) {
        rows_.resize(line * size_t(part.height()));
        for (int y = 0; y < part.height(); ++y)
            std::memcpy(rows_.data() + line * size_t(y),
                        image.constScanLine(part.y() + y) + size_t(part.x()) * 4, line);
        data = rows_.data();
    }
    // In pieces that fit a request (its length counts 4-byte units; 32 bytes for the header).
    const size_t room = size_t(xcb_get_maximum_request_length(connection_)) * 4 - 32;
    const int rows = std::max(1, int(room / line));
    for (int y = 0; y < part.height(); y += rows) {
        const int n = std::min(rows, part.height() - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, uint16_t(part.width()),
                      uint16_t(n), int16_t(at.x()), int16_t(at.y() + y), 0, depth_,
                      uint32_t(line * size_t(n)), data + line * size_t(y));
    }
}
