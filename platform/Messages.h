#pragma once
// Window messages: a message number with two parameters, delivered to a QObject as an event
// on the thread it lives on. Platform services that report to a window (the tray icon's
// callback message) use it.

#include <QEvent>
#include <QObject>
#include <cstdint>

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_LBUTTONUP = 0x0202;      // 514
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;  // 515
constexpr uint32_t WM_RBUTTONUP = 0x0205;      // 517
constexpr uint32_t WM_MBUTTONUP = 0x0208;

class TMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    TMessageEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam)
        : QEvent(EventType()), Msg(msg), WParam(wParam), LParam(lParam) {}
    const uint32_t Msg;
    const uintptr_t WParam;
    const intptr_t LParam;
};

// Queues the message for the window (from any thread); returns at once.
void PostMessage(QObject* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Delivers the message now (on the caller's thread, which must be the window's).
void SendMessage(QObject* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
