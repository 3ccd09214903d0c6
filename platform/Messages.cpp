/*
 * Carries window messages as Qt events, queued or delivered at once.
 */
#include "platform/Messages.h"

#include <QCoreApplication>

QEvent::Type TMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessage(QObject* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The event queue takes ownership and deletes the event, so it must be on the heap.
    QCoreApplication::postEvent(window, new TMessageEvent(msg, wParam, lParam));
}

void SendMessage(QObject* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    TMessageEvent event(msg, wParam, lParam);
    QCoreApplication::sendEvent(window, &event);
}
