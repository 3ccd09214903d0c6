/*
 * Speaks the StatusNotifier protocol on the session bus: a process-wide watch follows whether a
 * tray host is registered, and an item publishes a tray icon with its tip and menu. The watch asks
 * without blocking, so the host's presence stays unknown until the first answer. An item puts two
 * virtual objects on the bus and then names itself to the watcher; its setters store the new state
 * and send a signal, and the host reads the values back from those objects. Clicks travel the
 * other way: the objects reply first and queue the activation or the menu action for a later turn
 * of the event loop.
 */
#include "platform/shell/StatusNotifier.h"

#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QSystemTrayIcon>
#include <QtEndian>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Same text as the service name but another role: the service says whom to call, the interface
// whose signals and properties are meant.
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// The host learns this path from the item's Menu property, so the registration, the property and
// the menu's signals must all use this constant.
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A QDBusConnection is a handle to a shared connection, so each call here reaches the same one and
// the objects registered through one handle can be removed through another.
QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

// An icon image as the protocol carries it: ARGB32, in network byte order.
struct TIconPixmap {
    // Goes out as (iiay). The host finds the rows by the width alone, so bytes must hold exactly
    // width * height * 4 bytes with no padding between rows.
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using TIconPixmaps = QList<TIconPixmap>;

// The tip: an icon name, its images, a title and a description.
struct TToolTip {
    QString iconName;
    TIconPixmaps pixmaps;
    QString title;
    QString description;
};

// One menu entry and, below it, its children (each in a variant, as the protocol has it).
struct TMenuLayout {
    // The id is how the host names the entry in later calls: 0 is the root, and n stands for the
    // action at index n - 1 of the item's menu.
    int id = 0;
    QVariantMap properties;
    QList<TMenuLayout> children;
};

// One element of the GetGroupProperties reply: an entry's properties without its children.
struct TMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using TMenuItemPropertiesList = QList<TMenuItemProperties>;

// One element of an EventGroup call. Only the id and the event's name are acted on; data and
// timestamp are read because the structure must be taken apart in full.
struct TMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using TMenuEvents = QList<TMenuEvent>;

}  // namespace

// The macro specializes a Qt template and so has to stand outside the unnamed namespace, which is
// closed before it and opened again after it. The QList types need no line of their own, as Qt
// derives them from their elements.
Q_DECLARE_METATYPE(TIconPixmap)
Q_DECLARE_METATYPE(TToolTip)
Q_DECLARE_METATYPE(TMenuLayout)
Q_DECLARE_METATYPE(TMenuItemProperties)
Q_DECLARE_METATYPE(TMenuEvent)

namespace {

// The order of the fields in these operators is the wire signature. It must match the signature in
// the introspection text and the order in the reading operator, or the other side misreads or
// refuses the message.
QDBusArgument& operator<<(QDBusArgument& arg, const TIconPixmap& p) {
    arg.beginStructure();
    arg << p.width << p.height << p.bytes;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TIconPixmap& p) {
    arg.beginStructure();
    arg >> p.width >> p.height >> p.bytes;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const TToolTip& t) {
    arg.beginStructure();
    arg << t.iconName << t.pixmaps << t.title << t.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TToolTip& t) {
    arg.beginStructure();
    arg >> t.iconName >> t.pixmaps >> t.title >> t.description;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const TMenuLayout& m) {
    arg.beginStructure();
    // The children follow as an array of variants because a D-Bus signature cannot contain itself:
    // (ia{sv}av) ends at the variant, and each child brings its own signature. Naming the element
    // type keeps the array's signature right when there are no children.
    arg << m.id << m.properties;
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const TMenuLayout& child : m.children) arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TMenuLayout& m) {
    // Only sent, never received; read the fixed part for completeness.
    arg.beginStructure();
    arg >> m.id >> m.properties;
    arg.beginArray();
    // Each child is taken out and dropped; without the read the loop would not come to the array's
    // end.
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const TMenuItemProperties& p) {
    arg.beginStructure();
    arg << p.id << p.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TMenuItemProperties& p) {
    arg.beginStructure();
    arg >> p.id >> p.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const TMenuEvent& e) {
    arg.beginStructure();
    arg << e.id << e.eventId << e.data << e.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TMenuEvent& e) {
    arg.beginStructure();
    arg >> e.id >> e.eventId >> e.data >> e.timestamp;
    arg.endStructure();
    return arg;
}

// The static makes this run once however many items are made. It has to come before the first
// message that carries one of these types, since QtDBus cannot marshal a type it has not been told
// of.
void RegisterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<TIconPixmap>();
        qDBusRegisterMetaType<TIconPixmaps>();
        qDBusRegisterMetaType<TToolTip>();
        qDBusRegisterMetaType<TMenuLayout>();
        qDBusRegisterMetaType<TMenuItemProperties>();
        qDBusRegisterMetaType<TMenuItemPropertiesList>();
        qDBusRegisterMetaType<TMenuEvent>();
        qDBusRegisterMetaType<TMenuEvents>();
        return true;
    }();
    (void)registered;
}

// Renders the icon in several sizes so that the host can pick the one nearest its panel. An empty
// icon gives an empty list.
TIconPixmaps Pixmaps(const QIcon& icon) {
    TIconPixmaps out;
    for (int size : {16, 22, 32, 48, 64}) {
        const QImage image =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        // The size comes from the image and not from the one asked for: an icon may have nothing
        // that large, or be rendered for a scaled screen.
        TIconPixmap p{image.width(), image.height(), {}};
        p.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<quint32*>(p.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            // Going through constScanLine row by row leaves out any padding of the image. A pixel
            // is the number 0xAARRGGBB, so big-endian order puts the bytes out as A, R, G, B on
            // any machine: 0xFF102030 becomes FF 10 20 30.
            const auto* from = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) *to++ = qToBigEndian(from[x]);
        }
        out.push_back(p);
    }
    return out;
}

// Adds the Properties interface that both objects answer through AnswerProperties. Only Get and
// GetAll are declared, as the properties are read-only.
QString Introspection(const QString& interfaces) {
    return interfaces +
           QStringLiteral(
               "<interface name=\"org.freedesktop.DBus.Properties\">"
               "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
               "direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method>"
               "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" "
               "direction=\"out\"/></method></interface>");
}

// Answers Get and GetAll from 'all'; true when the message was one of them.
bool AnswerProperties(const QDBusMessage& message, const QDBusConnection& connection,
                      const QString& interface, const QVariantMap& all) {
    // False means the message is not for the Properties interface and the caller goes on with its
    // own methods. From here on a reply is sent on each path, so the caller must not send another.
    if (message.interface() != kProperties) return false;
    const QVariantList args = message.arguments();
    if (args.isEmpty() || args[0].toString() != interface) {
        connection.send(message.createErrorReply(QDBusError::UnknownInterface, interface));
        return true;
    }
    if (message.member() == QLatin1String("GetAll")) {
        connection.send(message.createReply(QVariant::fromValue(all)));
        return true;
    }
    if (message.member() == QLatin1String("Get") && args.size() == 2) {
        // The value is wrapped in a QDBusVariant because Get is declared to return a variant; a
        // bare string would go out with signature s instead of v.
        const auto it = all.find(args[1].toString());
        if (it == all.end())
            connection.send(
                message.createErrorReply(QDBusError::UnknownProperty, args[1].toString()));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*it))));
        return true;
    }
    // Set ends here, and so does a Get with the wrong number of arguments.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
}

}  // namespace

// --- The watcher -------------------------------------------------------------------------

TStatusNotifierWatch& TStatusNotifierWatch::Instance() {
    static TStatusNotifierWatch* watch = new TStatusNotifierWatch;  // lives as long as the process
    return *watch;
}

TStatusNotifierWatch::TStatusNotifierWatch() {
    QDBusConnection bus = Bus();
    // Without a session bus there is nobody to ask, so the state counts as known at once and
    // callers need not wait for a Changed signal.
    known_ = !bus.isConnected();
    if (known_) return;
    watcher_ = new QDBusServiceWatcher(kWatcherService, bus,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // An empty new owner means the watcher has left the bus, and its hosts'
                // registrations with it. A new owner may not have a host yet, so it is asked.
                if (owner.isEmpty())
                    Set(false);
                else
                    Ask();
            });
    // From whichever owner the watcher has now.
    bus.connect(QString(), kWatcherPath, kWatcherInterface,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    // SLOT() is plain text matched at run time: renaming a slot without changing the text here
    // still compiles, but the signal no longer arrives.
    bus.connect(QString(), kWatcherPath, kWatcherInterface,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(HostUnregistered()));
    // Asked after the subscriptions are in place, so that a host registering in between is not
    // missed.
    Ask();
}

// One registered host is enough for a yes, so no question is needed.
void TStatusNotifierWatch::HostRegistered() { Set(true); }
// Another host may still be registered, so the loss of one does not settle it; the watcher is
// asked again.
void TStatusNotifierWatch::HostUnregistered() { Ask(); }

// Asks the watcher whether a host is registered; no watcher answers no.
void TStatusNotifierWatch::Ask() {
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kProperties,
                                                      QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    // Numbers the question so that only the answer to the latest one counts. If question 1 is
    // still open when question 2 goes out, the answer to 1 finds asked_ at 2 and is dropped.
    const unsigned question = ++asked_;
    auto* pending = new QDBusPendingCallWatcher(Bus().asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* call) {
                // Each question makes its own call watcher, which is released here. It is the
                // sender of the signal being handled, so it must not be deleted on the spot.
                call->deleteLater();
                if (question != asked_) return;
                const QDBusPendingReply<QDBusVariant> reply = *call;
                Set(!reply.isError() && reply.value().variant().toBool());
            });
}

void TStatusNotifierWatch::Set(bool available) {
    // The first answer is announced even when it is a no that changes nothing: icons added earlier
    // are held back until the state is known, and this signal is what makes ShellApi.cpp present
    // them, in the X11 tray if there is no host.
    const bool first = !known_;
    known_ = true;
    if (hostAvailable_ == available && !first) return;
    hostAvailable_ = available;
    emit Changed(available);
}

// --- The item and its menu on the bus ----------------------------------------------------

class TStatusNotifierObject : public QDBusVirtualObject {
public:
    // The item is the parent, so this object dies with it and item_ stays valid throughout.
    explicit TStatusNotifierObject(TStatusNotifierItem* item)
        : QDBusVirtualObject(item), item_(item) {}

    // This text only describes the object; Properties() and handleMessage() do the answering. A
    // property or method added in one place has to be added in the other with the same type.
    QString introspect(const QString&) const override {
        return Introspection(QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierItem\">"
            "<property name=\"Category\" type=\"s\" access=\"read\"/>"
            "<property name=\"Id\" type=\"s\" access=\"read\"/>"
            "<property name=\"Title\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
            "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
            "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
            "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
            "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
            "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
            "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
            "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewToolTip\"/>"
            "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
            "</interface>"));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false hands the message back to QtDBus. Property reads come before the method
        // names, and their values are gathered anew for each message, so the host sees the icon
        // and tip as they are now.
        if (message.path() != kItemPath) return false;
        if (AnswerProperties(message, connection, kItemInterface, Properties())) return true;
        // QSystemTrayIcon's reasons start at 0, so -1 can stand for no click. A ContextMenu call
        // becomes Context, which ShellApi.cpp posts to the window as WM_RBUTTONUP; the coordinates
        // are not used.
        int reason = -1;
        const QString member = message.member();
        if (member == QLatin1String("Activate")) reason = QSystemTrayIcon::Trigger;
        if (member == QLatin1String("ContextMenu")) reason = QSystemTrayIcon::Context;
        if (member == QLatin1String("SecondaryActivate")) reason = QSystemTrayIcon::MiddleClick;
        // Scroll is acknowledged without any effect; other members are not handled here.
        if (reason < 0 && member != QLatin1String("Scroll")) return false;
        connection.send(message.createReply());
        // After the reply: what the click does (a window shown, the program ended) may take
        // longer than the host waits.
        if (reason >= 0)
            QMetaObject::invokeMethod(
                item_, [item = item_, reason] { emit item->Activated(reason); },
                Qt::QueuedConnection);
        return true;
    }

private:
    QVariantMap Properties() const {
        // The variant holds a TIconPixmaps, used as it is for IconPixmap and unpacked for the tip.
        // IconName stays empty so that the host draws the images, and the tip's text goes into the
        // title field with no description. ItemIsMenu is false because a left click is to arrive
        // as Activate and not just open the menu.
        const QVariant& pixmaps = item_->pixmaps_;
        return {
            {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
            {QStringLiteral("Id"), QCoreApplication::applicationName()},
            {QStringLiteral("Title"), QCoreApplication::applicationName()},
            {QStringLiteral("Status"), QStringLiteral("Active")},
            {QStringLiteral("WindowId"), 0},
            {QStringLiteral("IconName"), QString()},
            {QStringLiteral("IconPixmap"), pixmaps},
            {QStringLiteral("IconThemePath"), QString()},
            {QStringLiteral("ToolTip"),
             QVariant::fromValue(TToolTip{QString(), qvariant_cast<TIconPixmaps>(pixmaps),
                                          item_->tip_, QString()})},
            {QStringLiteral("ItemIsMenu"), false},
            {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kMenuPath))},
        };
    }

    TStatusNotifierItem* item_;
};

// The menu as the host reads it: the root (id 0) and one entry per action (ids from 1).
class TDBusMenuObject : public QDBusVirtualObject {
public:
    explicit TDBusMenuObject(TStatusNotifierItem* item) : QDBusVirtualObject(item), item_(item) {}

    // The out signatures here must agree with the stream operators: the layout's (ia{sv}av) is
    // what TMenuLayout writes, and a(ia{sv}) is the list of TMenuItemProperties.
    QString introspect(const QString&) const override {
        return Introspection(QStringLiteral(
            "<interface name=\"com.canonical.dbusmenu\">"
            "<property name=\"Version\" type=\"u\" access=\"read\"/>"
            "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
            "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
            "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
            "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
            "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
            "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
            "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
            "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
            "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
            "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
            "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
            "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
            "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
            "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
            "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
            "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
            "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
            "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
            "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
            "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
            "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
            "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" "
            "direction=\"out\"/><arg type=\"a(ias)\" direction=\"out\"/></signal>"
            "<signal name=\"LayoutUpdated\"><arg type=\"u\" direction=\"out\"/>"
            "<arg type=\"i\" direction=\"out\"/></signal>"
            "</interface>"));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() != kMenuPath) return false;
        // The version is written 3u because it is declared as type u; a plain 3 would go out as a
        // signed integer.
        if (AnswerProperties(message, connection, kMenuInterface,
                             {{QStringLiteral("Version"), 3u},
                              {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
                              {QStringLiteral("Status"), QStringLiteral("normal")},
                              {QStringLiteral("IconThemePath"), QStringList()}}))
            return true;
        const QVariantList args = message.arguments();
        const QString member = message.member();
        if (member == QLatin1String("GetLayout") && args.size() == 3) {
            TMenuLayout root{
                0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
            // The menu has a single level, so a depth of 0 gives the root alone and any other
            // depth gives the root with all its entries. A parent other than 0 gets that one entry
            // without children. The requested property names are not looked at: the full set is
            // sent.
            const int depth = args[1].toInt();
            if (args[0].toInt() == 0 && depth != 0)
                for (int id = 1; id <= item_->menu_.size(); ++id)
                    root.children.push_back({id, Entry(id), {}});
            else if (args[0].toInt() != 0)
                root = {args[0].toInt(), Entry(args[0].toInt()), {}};
            // The revision goes with the layout so that the host can match it to the one announced
            // by LayoutUpdated.
            connection.send(message.createReply({item_->menuRevision_, QVariant::fromValue(root)}));
            return true;
        }
        if (member == QLatin1String("GetGroupProperties") && !args.isEmpty()) {
            TMenuItemPropertiesList out;
            // Ids beyond the menu, such as those of a longer menu the host still remembers, are
            // left out of the reply without an error.
            for (int id : qdbus_cast<QList<int>>(args[0]))
                if (id >= 0 && id <= item_->menu_.size()) out.push_back({id, Entry(id)});
            connection.send(message.createReply(QVariant::fromValue(out)));
            return true;
        }
        if (member == QLatin1String("GetProperty") && args.size() == 2) {
            connection.send(message.createReply(QVariant::fromValue(
                QDBusVariant(Entry(args[0].toInt()).value(args[1].toString())))));
            return true;
        }
        if (member == QLatin1String("Event") && args.size() == 4) {
            connection.send(message.createReply());
            // Other events, such as a menu being opened or an entry hovered over, are acknowledged
            // and otherwise ignored.
            if (args[1].toString() == QLatin1String("clicked")) Trigger(args[0].toInt());
            return true;
        }
        if (member == QLatin1String("EventGroup") && !args.isEmpty()) {
            const auto events = qdbus_cast<TMenuEvents>(args[0]);
            QList<int> errors;
            // With two entries, events for ids 1 and 5 report 5 as an error and still trigger 1.
            // The root's id 0 counts as an error too. The check comes before the reply, the
            // triggering after it.
            for (const TMenuEvent& e : events)
                if (e.id < 1 || e.id > item_->menu_.size()) errors.push_back(e.id);
            connection.send(message.createReply(QVariant::fromValue(errors)));
            for (const TMenuEvent& e : events)
                if (e.eventId == QLatin1String("clicked")) Trigger(e.id);
            return true;
        }
        if (member == QLatin1String("AboutToShow")) {
            // Nothing is built on demand: SetMenu announces each change itself, so the host need
            // not read the layout again before showing it.
            connection.send(message.createReply(false));
            return true;
        }
        if (member == QLatin1String("AboutToShowGroup")) {
            connection.send(message.createReply(
                {QVariant::fromValue(QList<int>()), QVariant::fromValue(QList<int>())}));
            return true;
        }
        return false;
    }

private:
    QVariantMap Entry(int id) const {
        if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
        // An action deleted since SetMenu leaves a null pointer in its place. It is reported as
        // hidden and not removed, so the ids of the entries after it do not shift.
        QAction* action = id <= item_->menu_.size() ? item_->menu_[id - 1].data() : nullptr;
        if (!action) return {{QStringLiteral("visible"), false}};
        // An underscore marks the access key there: a literal one is doubled.
        QString label = action->text();
        // The order matters: literal underscores are doubled before the ampersand turns into one.
        // "&Save_as" becomes "&Save__as" and then "_Save__as"; the other way round the access
        // key's mark would be doubled too and lost.
        label.replace(QLatin1Char('_'), QStringLiteral("__"))
            .replace(QLatin1Char('&'), QLatin1Char('_'));
        return {{QStringLiteral("label"), label},
                {QStringLiteral("enabled"), action->isEnabled()},
                {QStringLiteral("visible"), action->isVisible()}};
    }

    // After the reply, on the main thread's own turn.
    void Trigger(int id) {
        if (id < 1 || id > item_->menu_.size()) return;
        // The id is turned into its action now, because SetMenu may give the ids to other actions
        // before the queued call runs. The guarded pointer covers an action deleted by then, and
        // with item_ as the context the call is dropped if the item goes first.
        QPointer<QAction> action = item_->menu_[id - 1];
        QMetaObject::invokeMethod(
            item_,
            [action] {
                if (action) action->trigger();
            },
            Qt::QueuedConnection);
    }

    TStatusNotifierItem* item_;
};

TStatusNotifierItem::TStatusNotifierItem(QObject* parent)
    : QObject(parent), pixmaps_(QVariant::fromValue(TIconPixmaps())) {
    // The types come first and Register() last: once the watcher has been told, the host may read
    // from both objects. Until SetIcon is called it finds the empty list set above, which has a
    // type and can be sent, unlike an invalid variant.
    RegisterTypes();
    item_ = new TStatusNotifierObject(this);
    menuObject_ = new TDBusMenuObject(this);
    Register();
}

TStatusNotifierItem::~TStatusNotifierItem() {
    // An empty service_ means registration did not succeed, so there is nothing to take back. The
    // objects leave the bus here, while they still exist; as children they are deleted only after
    // this body.
    if (service_.isEmpty()) return;
    QDBusConnection bus = Bus();
    bus.unregisterObject(kItemPath);
    bus.unregisterObject(kMenuPath);
    bus.unregisterService(service_);
}

// Our own name on the bus (the one the protocol suggests), the two objects, then the watcher
// is told.
void TStatusNotifierItem::Register() {
    // service_ is set only once both objects are registered, and the rest of the class takes it as
    // the sign that the item is on the bus. Without a bus it stays empty and the setters just
    // store their values.
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) return;
    static int count = 0;
    // The process id and a running number keep the name unique: the first item of process 4321 is
    // org.kde.StatusNotifierItem-4321-1, and one made after it ends in -2.
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(++count);
    if (!bus.registerVirtualObject(kItemPath, item_) ||
        !bus.registerVirtualObject(kMenuPath, menuObject_)) {
        bus.unregisterObject(kItemPath);
        return;
    }
    // The unique name serves as well where the well-known one is refused.
    service_ = bus.registerService(name) ? name : bus.baseService();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                       QStringLiteral("RegisterStatusNotifierItem"));
    // The watcher gets only a bus name, so the host looks for the item at the path the protocol
    // fixes, which is kItemPath. The answer is not waited for.
    call << service_;
    bus.asyncCall(call);
}

void TStatusNotifierItem::EmitSignal(const QString& path, const QString& interface,
                                     const QString& name) {
    // The signal carries no value: it tells the host to read the property again, so callers must
    // store the new value before calling this.
    if (service_.isEmpty()) return;
    Bus().send(QDBusMessage::createSignal(path, interface, name));
}

void TStatusNotifierItem::SetIcon(const QIcon& icon) {
    // QIcon has no comparison, so the images are rendered and announced on each call, even for the
    // same icon.
    pixmaps_ = QVariant::fromValue(Pixmaps(icon));
    EmitSignal(kItemPath, kItemInterface, QStringLiteral("NewIcon"));
}

void TStatusNotifierItem::SetToolTip(const QString& tip) {
    // An unchanged tip sends nothing, which matters because presenting the icon sets the tip again
    // after each change of any kind.
    if (tip_ == tip) return;
    tip_ = tip;
    EmitSignal(kItemPath, kItemInterface, QStringLiteral("NewToolTip"));
}

void TStatusNotifierItem::SetMenu(const QList<QAction*>& actions) {
    menu_.clear();
    // The item does not own the actions; Entry() and Trigger() cope with one that is deleted
    // later.
    for (QAction* action : actions) menu_.push_back(action);
    // Counted even while off the bus, so that a changed menu never goes out under an old revision.
    ++menuRevision_;
    if (service_.isEmpty()) return;
    QDBusMessage changed =
        QDBusMessage::createSignal(kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"));
    // The 0 is the root's id: the whole menu has changed and is to be read again. EmitSignal takes
    // no arguments, so this signal is built here.
    changed << menuRevision_ << 0;
    Bus().send(changed);
}
