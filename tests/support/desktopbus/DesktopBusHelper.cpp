// A tray watcher and host and a notification server of the tests' own, on the session bus it
// is given: what the program sends them is printed as lines on the standard output, and the
// host's clicks and the user's choices are asked for as lines on the standard input.
//
//   desktop_bus_helper [--watcher] [--notifications]
//
// Out: "ready"; "item <title>|<tip>|<icon images>|<menu path>" once an item registers and
// its properties are read, "item-gone" when it leaves the bus; "notify <app>|<icon>|<summary>|
// <body>|<actions>|<image WxH>" for each notification (its number is counted from 1),
// "closed <n>"; "called <method>" or "error <text>" for each request below.
// In: "activate", "secondary", "context" (the item's methods), "menu" (prints
// "menu <label>|..."), "click <label>" (a menu entry chosen), "action <n>" (the user chose
// notification n's default action), "quit".
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <map>

namespace {

QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

// Flushes after each line: output to a pipe is buffered in blocks, and a test waiting for the line
// would not see it yet.
void Say(const QString& line) {
    std::fputs((line + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Reads an a(iiay) (the icon's images) and counts them.
int CountImages(const QDBusArgument& arg) {
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        // Counts an image only when it holds exactly four bytes a pixel: 16 by 16 needs 1024. One
        // of another length is read past but not counted. Widening before the multiplication keeps
        // large sizes from overflowing int.
        if (bytes.size() == qsizetype(w) * h * 4) ++n;
    }
    arg.endArray();
    return n;
}

// A QDBusArgument can only be read front to back, so the icon name and images are read just to get
// to the title behind them.
QString ToolTipTitle(const QDBusArgument& arg) {
    QString icon, title, description;
    arg.beginStructure();
    arg >> icon;
    CountImages(arg);
    arg >> title >> description;
    arg.endStructure();
    return title;
}

// One object serves both bus paths: handleMessage gets the calls to either and tells them apart
// mostly by member name. Bus calls, replies and typed commands all arrive through one event loop,
// so the fields need no lock, but nothing here may block for long. Set the two flags first, then
// call Start once.
class Helper : public QDBusVirtualObject {
public:
    bool watcher = false;
    bool notifications = false;

    void Start() {
        QDBusConnection bus = Bus();
        if (!bus.isConnected()) {
            Say("error no bus");
            QCoreApplication::exit(1);
            return;
        }
        // The object is registered before the name, so a program that sees the name appear finds
        // the object already answering.
        if (watcher && (!bus.registerVirtualObject("/StatusNotifierWatcher", this) ||
                        !bus.registerService("org.kde.StatusNotifierWatcher"))) {
            Say("error watcher name taken");
            QCoreApplication::exit(1);
            return;
        }
        if (notifications && (!bus.registerVirtualObject("/org/freedesktop/Notifications", this) ||
                              !bus.registerService("org.freedesktop.Notifications"))) {
            Say("error notification name taken");
            QCoreApplication::exit(1);
            return;
        }
        // Has no service to watch until an item registers; handleMessage sets it then.
        gone_ = new QDBusServiceWatcher(this);
        gone_->setConnection(bus);
        gone_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(gone_, &QDBusServiceWatcher::serviceUnregistered, this,
                [](const QString&) { Say("item-gone"); });
        // Commands come through the event loop too, so waiting for one does not hold up the bus.
        input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, [this] { ReadCommand(); });
        Say("ready");
    }

    QString introspect(const QString& path) const override {
        if (path == "/StatusNotifierWatcher")
            return "<interface name=\"org.kde.StatusNotifierWatcher\">"
                   "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" "
                   "direction=\"in\"/></method>"
                   "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" "
                   "direction=\"in\"/></method>"
                   "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" "
                   "access=\"read\"/>"
                   "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" "
                   "access=\"read\"/>"
                   "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
                   "</interface>";
        return "<interface name=\"org.freedesktop.Notifications\"/>";
    }

    // Returns true once the message has been answered here; false hands it back to QtDBus as not
    // handled.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const QVariantList args = m.arguments();
        // Get carries the interface and then the property name, hence args 1. Its reply must be a
        // variant, so each value is wrapped in a QDBusVariant; a name other than the two tested is
        // answered with the item list.
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "Get") {
            if (args.value(1).toString() == "IsStatusNotifierHostRegistered")
                c.send(m.createReply(QVariant::fromValue(QDBusVariant(true))));
            else if (args.value(1).toString() == "ProtocolVersion")
                c.send(m.createReply(QVariant::fromValue(QDBusVariant(0))));
            else
                c.send(m.createReply(QVariant::fromValue(QDBusVariant(items_))));
            return true;
        }
        if (m.member() == "RegisterStatusNotifierItem") {
            QString service = args.value(0).toString();
            QString path = "/StatusNotifierItem";
            // An item may register by bus name or by object path alone. For "/Tray/1" sent by
            // ":1.42", the service becomes ":1.42" and the path "/Tray/1"; a bus name keeps the
            // default path.
            if (service.startsWith('/')) {
                path = service;
                service = m.service();
            }
            // Answered before ReadItem asks for the properties, because the item may be blocked
            // waiting for this reply.
            c.send(m.createReply());
            item_ = service;
            itemPath_ = path;
            items_ = QStringList{service + path};
            // Replaces the watched list, as items_ is replaced above: a newer item takes the place
            // of the earlier one, whose departure is then no longer reported.
            gone_->setWatchedServices({service});
            ReadItem();
            return true;
        }
        if (m.member() == "RegisterStatusNotifierHost") {
            c.send(m.createReply());
            return true;
        }
        if (m.member() == "GetCapabilities") {
            c.send(m.createReply(QStringList{"actions", "body"}));
            return true;
        }
        if (m.member() == "GetServerInformation") {
            c.send(m.createReply(QVariantList{"test", "test", "1", "1.2"}));
            return true;
        }
        // The arguments are the application, the number to replace, icon, summary, body, actions,
        // hints and timeout. The size check makes the fixed indexes below valid.
        if (m.member() == "Notify" && args.size() == 8) {
            const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
            QString image = "none";
            if (hints.contains("image-data")) {
                const QDBusArgument data = hints["image-data"].value<QDBusArgument>();
                int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
                bool alpha = false;
                QByteArray bytes;
                data.beginStructure();
                data >> w >> h >> stride >> alpha >> bits >> channels >> bytes;
                data.endStructure();
                // Rows may be padded, so the length is checked against the stride and not the
                // width: 32 by 32 with a stride of 128 needs 4096 bytes. Data that does not fit,
                // or is not four channels of 8 bits, is reported as "none".
                if (bytes.size() >= qsizetype(stride) * h && channels == 4 && bits == 8)
                    image = QString("%1x%2").arg(w).arg(h);
            }
            // A number other than zero replaces an earlier notification and is kept, without
            // advancing the count. Two new ones followed by a replacement of the first get 1, 2
            // and 1.
            const uint id = args[1].toUInt() ? args[1].toUInt() : ++notices_;
            c.send(m.createReply(id));
            // All six texts go into one arg call, which fills the places in a single pass: a body
            // containing "%1" is printed as it stands.
            Say(QString("notify %1|%2|%3|%4|%5|%6")
                    .arg(args[0].toString(), args[2].toString(), args[3].toString(),
                         args[4].toString(), args[5].toStringList().join(','), image));
            return true;
        }
        if (m.member() == "CloseNotification") {
            c.send(m.createReply());
            Say(QString("closed %1").arg(args.value(0).toUInt()));
            return true;
        }
        return false;
    }

private:
    // Fetches all properties in one call. The item line is printed when the reply comes, so lines
    // for other messages may appear before it.
    void ReadItem() {
        QDBusMessage get = QDBusMessage::createMethodCall(
            item_, itemPath_, "org.freedesktop.DBus.Properties", "GetAll");
        get << QString("org.kde.StatusNotifierItem");
        Await(get, [](const QDBusMessage& reply) {
            const QVariantMap p = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            Say(QString("item %1|%2|%3|%4")
                    .arg(p.value("Title").toString(),
                         ToolTipTitle(p.value("ToolTip").value<QDBusArgument>()))
                    .arg(CountImages(p.value("IconPixmap").value<QDBusArgument>()))
                    .arg(p.value("Menu").value<QDBusObjectPath>().path()));
        });
    }

    // Sends the call without blocking and runs 'done' on a normal reply; an error reply becomes an
    // "error" line and 'done' is not run. A blocking call would stop the event loop, and with it
    // the answers to whatever the item asks of this helper meanwhile.
    template <typename F>
    void Await(const QDBusMessage& call, F done) {
        auto* w = new QDBusPendingCallWatcher(Bus().asyncCall(call), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* w) {
            // Deleted later and not at once, since the watcher is still emitting the signal that
            // led here.
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() == QDBusMessage::ErrorMessage)
                Say("error " + reply.errorName() + " " + reply.errorMessage());
            else
                done(reply);
        });
    }

    void Call(const QString& method) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(item_, itemPath_, "org.kde.StatusNotifierItem", method);
        // The screen position, x and y, that these methods take.
        call << 0 << 0;
        Await(call, [method](const QDBusMessage&) { Say("called " + method); });
    }

    void ReadMenu() {
        QDBusMessage call = QDBusMessage::createMethodCall(item_, "/MenuBar",
                                                           "com.canonical.dbusmenu", "GetLayout");
        // Entry 0 is the root of the menu, -1 asks for all levels, and an empty list asks for all
        // properties.
        call << 0 << -1 << QStringList();
        Await(call, [this](const QDBusMessage& reply) {
            // The layout is the second value of the reply; the menu's revision comes before it.
            const QDBusArgument layout = reply.arguments().value(1).value<QDBusArgument>();
            int id = 0;
            QVariantMap props;
            labels_.clear();
            layout.beginStructure();
            layout >> id >> props;
            layout.beginArray();
            QStringList labels;
            // Reads the first level only: each child is a variant around an id, its properties and
            // its own children, and those last are left unread.
            while (!layout.atEnd()) {
                QDBusVariant child;
                layout >> child;
                const QDBusArgument entry = child.variant().value<QDBusArgument>();
                int childId = 0;
                QVariantMap childProps;
                entry.beginStructure();
                entry >> childId >> childProps;
                entry.endStructure();
                // Click looks the id up here. With two entries of the same label the later one
                // wins. An entry without a label, such as a separator, leaves an empty place in
                // the printed line.
                labels_[childProps.value("label").toString()] = childId;
                labels << childProps.value("label").toString();
            }
            layout.endArray();
            layout.endStructure();
            Say("menu " + labels.join('|'));
        });
    }

    // Relies on the ids from the last menu reply. A click sent before that reply has arrived still
    // sees the earlier labels, so a test should wait for the "menu" line first.
    void Click(const QString& label) {
        if (!labels_.count(label)) {
            Say("error no entry " + label);
            return;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(item_, "/MenuBar", "com.canonical.dbusmenu", "Event");
        // The types are part of the call: the id goes out as a signed number, the data as a
        // variant and the time, 0u, as an unsigned one.
        call << labels_[label] << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        Await(call, [label](const QDBusMessage&) { Say("clicked " + label); });
    }

    void ReadCommand() {
        char line[512];
        // Reads once for each activation: a second read could block when no more input is there.
        const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
        // The end of the input ends the helper too, so it does not outlive a test that closes the
        // pipe.
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        // A read may end inside a line or bring several. "men" followed by "u\nquit\n" runs "menu"
        // and then "quit"; an unfinished line waits in pending_.
        pending_ += QString::fromUtf8(line, n);
        for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
            const QString command = pending_.left(end).trimmed();
            pending_.remove(0, end + 1);
            if (command == "activate") Call("Activate");
            if (command == "secondary") Call("SecondaryActivate");
            if (command == "context") Call("ContextMenu");
            if (command == "menu") ReadMenu();
            if (command.startsWith("click ")) Click(command.mid(6));
            // "action 2" sends ActionInvoked with 2 and "default". The number is not compared with
            // those given out.
            if (command.startsWith("action ")) {
                QDBusMessage signal =
                    QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "ActionInvoked");
                signal << command.mid(7).toUInt() << QString("default");
                Bus().send(signal);
                Say("invoked");
            }
            if (command == "quit") QCoreApplication::quit();
        }
    }

    QString item_, itemPath_, pending_;
    QStringList items_;
    std::map<QString, int> labels_;
    // The last number given to a new notification; raised before use, so the first is 1.
    uint notices_ = 0;
    QDBusServiceWatcher* gone_ = nullptr;
    QSocketNotifier* input_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Helper helper;
    // Without either flag the helper takes no bus name and only reads commands.
    for (const QString& a : app.arguments()) {
        if (a == "--watcher") helper.watcher = true;
        if (a == "--notifications") helper.notifications = true;
    }
    helper.Start();
    return app.exec();
}
