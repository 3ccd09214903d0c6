/*
 * Shows notifications through the desktop's notification server, with calls that do not wait for
 * an answer. Show sends the request, and the reply later stores the server's number in id_, which
 * the next Show passes on to replace that notification and Close uses to withdraw it. The server's
 * signals may concern other programs' notifications, so the handlers compare their number with id_
 * first.
 */
#include "platform/shell/Notifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Chosen when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");

// The "image-data" hint: RGBA rows, 8 bits a sample.
struct TImageData {
    QImage image;
};

}  // namespace

Q_DECLARE_METATYPE(TImageData)

namespace {

// Writes width, height, bytes per row, alpha flag, bits per sample, channels and the pixels, in
// the order the hint requires. A 64 by 64 picture goes as 64, 64, 256, true, 8, 4 and 16384 bytes.
// The conversion makes the fixed alpha, 8 and 4 true of whatever format came in.
QDBusArgument& operator<<(QDBusArgument& arg, const TImageData& d) {
    const QImage image = d.image.convertToFormat(QImage::Format_RGBA8888);
    arg.beginStructure();
    arg << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    arg.endStructure();
    return arg;
}
// Registering the type with Qt D-Bus needs both operators, but the picture is only ever sent, so
// nothing is read.
const QDBusArgument& operator>>(const QDBusArgument& arg, TImageData&) { return arg; }

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

}  // namespace

TDesktopNotification::TDesktopNotification(QObject* parent) : QObject(parent) {
    // Runs once for all objects, before Show can put a TImageData in a variant that Qt D-Bus must
    // know how to write.
    static const QMetaType registered = qDBusRegisterMetaType<TImageData>();
    (void)registered;
}

TDesktopNotification::~TDesktopNotification() { Close(); }

void TDesktopNotification::Show(const QString& summary, const QString& body, const QIcon& icon,
                                const QString& actionLabel) {
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return;
    // Subscribed before the first request goes out, so its signals have a receiver. Without a bus
    // Show has already returned, and a later call tries again.
    if (!connected_) {
        // From whichever server owns the name now.
        bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(OnActionInvoked(uint, QString)));
        bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(OnClosed(uint, uint)));
        connected_ = true;
    }
    QVariantMap hints{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}};
    const QImage image = icon.pixmap(64, 64).toImage();
    if (!image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(TImageData{image}));
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // An id_ of 0 asks for a new notification, and -1 leaves the time on screen to the server.
    // Actions go as pairs of key and label.
    notify << QGuiApplication::applicationDisplayName() << id_ << QGuiApplication::desktopFileName()
           << summary << body << QStringList{kDefaultAction, actionLabel} << hints << -1;
    // Being the watcher's parent, this object takes a pending reply with it when destroyed, so the
    // lambda never runs on a dead object.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (!reply.isError()) id_ = reply.value();
            });
}

void TDesktopNotification::Close() {
    if (!id_) return;
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("CloseNotification"));
    close << id_;
    // Cleared at once, so a second Close sends nothing.
    id_ = 0;
    Bus().send(close);
}

void TDesktopNotification::OnActionInvoked(uint id, const QString&) {
    if (!id_ || id != id_) return;
    emit ActionInvoked();
}

void TDesktopNotification::OnClosed(uint id, uint) {
    // With the number forgotten, the next Show starts a new notification.
    if (id == id_) id_ = 0;
}
