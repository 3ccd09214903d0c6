#pragma once
// Reads what a window on an X display shows, as a user looking at the screen would: waits
// for top-level windows to be mapped and for their repaints (X damage events, no polling),
// takes their pixels, and reads text in them by OCR (tesseract).

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

class ScreenReader {
public:
    // Null (with a reason in 'error') when the display cannot be opened or lacks the damage
    // extension. Map events are collected from this moment on.
    static std::unique_ptr<ScreenReader> Open(const std::string& display,
                                              std::string* error = nullptr);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // The next top-level window mapped whose title is 'title', or 0 after 'bound'.
    xcb_window_t WaitForWindow(const QString& title, std::chrono::milliseconds bound);
    // Reports the window's repaints from now on.
    void WatchRepaints(xcb_window_t window);
    // Waits up to 'bound' for the watched window to be repainted; true if it was.
    bool WaitForRepaint(std::chrono::milliseconds bound);
    // The window's pixels as they are on the screen now.
    QImage Capture(xcb_window_t window);

    // The text OCR reads in a part of a picture: the part is made black on white against its
    // most common colour, enlarged so that its text is 'textHeight' pixels high, and read as
    // one line of the characters in 'whitelist'. Spaces are dropped.
    static QString Read(const QImage& picture, const QRect& part, const QString& whitelist,
                        int textHeight = 64);

private:
    ScreenReader() = default;
    // The next event, or null after the deadline.
    xcb_generic_event_t* NextEvent(std::chrono::steady_clock::time_point deadline);
    QString Title(xcb_window_t window);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    uint32_t damage_ = 0;
};
