/*
 * Watches an X display over its own xcb connection and turns window pixels into text. Open
 * subscribes to map events and prepares the damage extension; WaitForWindow then finds a window,
 * WatchRepaints must come before WaitForRepaint, and Capture supplies the picture that Read hands
 * to tesseract. Both waits draw from the same event queue through NextEvent and drop the events
 * they are not looking for, so a map event that arrives during WaitForRepaint is gone for a later
 * WaitForWindow.
 */
#include "tests/support/ScreenReader.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/damage.h>

#include <QColor>
#include <QHash>
#include <QPainter>
#include <cstdlib>
#include <vector>

#include "tests/support/Processes.h"

using Clock = std::chrono::steady_clock;

std::unique_ptr<ScreenReader> ScreenReader::Open(const std::string& display, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    std::unique_ptr<ScreenReader> r(new ScreenReader);
    r->connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object has to be
    // disconnected too; the destructor of r does so on each early return.
    if (xcb_connection_has_error(r->connection_)) return fail("cannot open display " + display);
    const xcb_query_extension_reply_t* damage =
        xcb_get_extension_data(r->connection_, &xcb_damage_id);
    if (!damage || !damage->present) return fail("the display has no damage extension");
    // Extension events get their numbers from the server at run time, so the code to compare with
    // is the extension's first event plus the offset of the notify event.
    r->damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    // The damage protocol wants the version negotiated before its other requests. The reply itself
    // is not needed and is freed at once.
    free(xcb_damage_query_version_reply(r->connection_,
                                        xcb_damage_query_version(r->connection_, 1, 1), nullptr));
    r->root_ = xcb_setup_roots_iterator(xcb_get_setup(r->connection_)).data->root;
    // Selected on the root window, this mask reports the mapping of its direct children, which are
    // the top-level windows.
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(r->connection_, r->root_, XCB_CW_EVENT_MASK, &events);
    xcb_flush(r->connection_);
    return r;
}

ScreenReader::~ScreenReader() {
    if (connection_) xcb_disconnect(connection_);
}

xcb_generic_event_t* ScreenReader::NextEvent(Clock::time_point deadline) {
    for (;;) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) return event;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection_)) return nullptr;
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // The cast to milliseconds rounds down, so with 5.7 ms left poll waits 6 ms and wakes
        // after the deadline instead of spinning through the last fraction.
        poll(&p, 1, int(left.count()) + 1);
    }
}

QString ScreenReader::Title(xcb_window_t window) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (!reply) return {};
    const QString title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                            xcb_get_property_value_length(reply));
    free(reply);
    return title;
}

xcb_window_t ScreenReader::WaitForWindow(const QString& title, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (xcb_generic_event_t* event = NextEvent(deadline)) {
        xcb_window_t mapped = 0;
        // The top bit of response_type marks events sent by another client; masking it off leaves
        // the plain event code.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        free(event);
        // The title is read once, at the moment the map event is handled. A window with another
        // title is passed over, and its event is not kept for a later call.
        if (mapped && Title(mapped) == title) return mapped;
    }
    return 0;
}

void ScreenReader::WatchRepaints(xcb_window_t window) {
    if (damage_) xcb_damage_destroy(connection_, damage_);
    damage_ = xcb_generate_id(connection_);
    // At this level the server reports only the change from no damage to some damage. Further
    // repaints stay silent until WaitForRepaint subtracts what has gathered.
    xcb_damage_create(connection_, damage_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(connection_);
}

bool ScreenReader::WaitForRepaint(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (xcb_generic_event_t* event = NextEvent(deadline)) {
        const bool damaged = (event->response_type & 0x7f) == damageEvent_;
        free(event);
        if (!damaged) continue;
        // Empties the damage, so that the next repaint is reported again.
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(connection_);
        return true;
    }
    return false;
}

QImage ScreenReader::Capture(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return {};
    const int width = geometry->width, height = geometry->height;
    free(geometry);
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          uint16_t(width), uint16_t(height), ~0u),
                            nullptr);
    if (!image) return {};
    // 24-bit colour comes as 32 bits a pixel, blue first: Qt's RGB32 in memory.
    QImage picture;
    // Other depths or row layouts give a null picture: at 1024x768 the data must be exactly
    // 3145728 bytes. QImage only wraps the reply's memory here, so the copy has to be made before
    // the reply is freed.
    if (image->depth == 24 && xcb_get_image_data_length(image) == width * height * 4)
        picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32)
                      .copy();
    free(image);
    return picture;
}

QString ScreenReader::Read(const QImage& picture, const QRect& part, const QString& whitelist,
                           int textHeight) {
    const QImage crop = picture.copy(part).convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) ++counts[crop.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    // Ink is what stands far from the background, whatever the two colours are.
    QImage ink(crop.size(), QImage::Format_Grayscale8);
    QRect inkBox;
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) {
            const QRgb c = crop.pixel(x, y);
            const int distance = std::abs(qRed(c) - qRed(background)) +
                                 std::abs(qGreen(c) - qGreen(background)) +
                                 std::abs(qBlue(c) - qBlue(background));
            // The distance runs from 0 to 765. On a white background, grey (200,200,200) lies 165
            // away and counts as background, while black lies 765 away and is ink.
            const bool isInk = distance > 192;
            ink.setPixel(x, y, isInk ? 0 : 255);
            if (isInk) inkBox |= QRect(x, y, 1, 1);
        }
    // A part of one colour, or an empty one, has no ink; leaving here also keeps the division
    // below from a zero height.
    if (inkBox.isEmpty()) return {};
    // The scale follows the ink's height, not the crop's: ink 16 pixels high with textHeight 64
    // gives 4, so a 100x20 crop becomes 400x80 and the page 528x208.
    const double scale = double(textHeight) / inkBox.height();
    const QImage large =
        ink.scaled(ink.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A white margin round the text, as on a page.
    QImage page(large.size() + QSize(2 * textHeight, 2 * textHeight), QImage::Format_Grayscale8);
    page.fill(255);
    QPainter(&page).drawImage(textHeight, textHeight, large);

    char path[] = "/tmp/zolvane-ocr-XXXXXX.png";
    // The 4 is the length of the ".png" suffix, which mkstemps leaves alone while it fills in the
    // X characters. It also creates the file, so the name is taken before the picture is saved
    // over it.
    const int fd = mkstemps(path, 4);
    if (fd < 0) return {};
    close(fd);
    QString text;
    if (page.save(QString::fromLocal8Bit(path), "PNG"))
        text = QString::fromStdString(RunShell(std::string("tesseract ") + path +
                                               " stdout --psm 7 -c tessedit_char_whitelist=" +
                                               whitelist.toStdString() + " 2>/dev/null"));
    unlink(path);
    return text.remove(QChar(' ')).trimmed();
}
